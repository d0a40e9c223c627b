#include "mail/gateway/mail_gateway.h"

#include "mail/gateway/one_shot_imap.h"

namespace veltrano::gateway {

namespace {

// Operations of the drafts and settings-record subsystems that read through
// the pool; their bodies select mailboxes themselves.
bool selectsItsOwnMailboxes(const std::optional<QString> &operation)
{
    static const QStringList pooled = {QStringLiteral("draft_target"), QStringLiteral("draft_page"),
                                       QStringLiteral("draft_history"), QStringLiteral("draft_body"),
                                       QStringLiteral("settings_history")};
    return operation && pooled.contains(*operation);
}

} // namespace

MailGateway::MailGateway(AccountResolver accountResolver, MailGatewayOptions options)
    : _context(std::move(accountResolver), std::move(options)), _connector(_context), _pool(_context, _connector),
      _graph(_context.clock())
{
}

QCoro::Task<ClientAccount> MailGateway::resolved(ClientAccount account, bool forceRefresh) const
{
    return _context.resolved(std::move(account), forceRefresh);
}

QCoro::Task<void> MailGateway::runImap(ClientAccount account, ImapBody body, std::optional<QString> operation)
{
    if (!selectsItsOwnMailboxes(operation)) {
        auto running = runOneShotImap(_context, _connector, std::move(account), std::move(body), std::move(operation));
        co_await std::move(running);
        co_return;
    }
    ImapBody clearingSelection = [this, &body](imap::ImapSession &session) -> QCoro::Task<void> {
        _pool.clearSelection();
        std::exception_ptr failure;
        try {
            auto running = body(session);
            co_await std::move(running);
        } catch (...) {
            failure = std::current_exception();
        }
        _pool.clearSelection();
        if (failure)
            std::rethrow_exception(failure);
    };
    auto running = _pool.run(std::move(account), std::move(clearingSelection), std::move(operation), true);
    co_await std::move(running);
}

QCoro::Task<void> MailGateway::closeBrowsing()
{
    auto closing = _pool.closeBrowsing();
    co_await std::move(closing);
    // Still in closeBrowsing's turn: the pool hands the chain to the next
    // operation from the event loop, after this continuation has run.
    _messageMetadata.clear();
}

QCoro::Task<void> MailGateway::runGraph(ClientAccount account, GraphBody body)
{
    auto resolving = _context.resolved(account);
    const ClientAccount first = co_await std::move(resolving);
    try {
        auto running = body(first.oauthAccessToken());
        co_await std::move(running);
        co_return;
    } catch (const graph::GraphMailException &exception) {
        if (exception.status() != 401 || !_context.hasResolver())
            throw graphFailure(exception);
    }
    // The account with the token Graph just refused: the resolver forces a
    // refresh only for a caller holding the stored tokens, and the first
    // resolve may already have replaced the ones passed in.
    auto refreshing = _context.resolved(first, true);
    const ClientAccount second = co_await std::move(refreshing);
    try {
        auto running = body(second.oauthAccessToken());
        co_await std::move(running);
    } catch (const graph::GraphMailException &exception) {
        throw graphFailure(exception);
    }
}

} // namespace veltrano::gateway
