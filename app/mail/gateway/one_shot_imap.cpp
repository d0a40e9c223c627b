/*
 * Runs one IMAP body on a session opened for this call alone and dropped once the body ends,
 * whether it succeeded or failed.
 */
#include "mail/gateway/one_shot_imap.h"

#include "mail/gateway/imap_operation_failure.h"
#include "mail/gateway/operation_limit.h"

namespace veltrano::gateway {

QCoro::Task<void> runOneShotImap(const GatewayContext &context, const ImapConnector &connector, ClientAccount account,
                                 ImapBody body, std::optional<QString> operation)
{
    auto resolving = context.usable(std::move(account));
    const ClientAccount current = co_await std::move(resolving);
    Clock &clock = context.clock();
    // Taken after the account resolves, so the elapsed time reported with a failure includes the
    // connect.
    const std::int64_t started = clock.monotonicMs();
    std::shared_ptr<imap::ImapSession> session;
    // Failures are held so that the disconnect runs before one is passed on; co_await may not
    // appear in a handler.
    std::exception_ptr failure;
    try {
        auto connecting = connector.connect(current);
        session = co_await std::move(connecting);
        auto running = finishWithin(context.options().operationLimit, net::NetStage::Command, session, body(*session));
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed connect leaves the session null; a connection already dropped by the limit is not
    // dropped again.
    if (session && session->isConnected())
        session->disconnect();
    if (failure)
        failImapOperation(failure, current, operation, clock.monotonicMs() - started);
}

} // namespace veltrano::gateway
