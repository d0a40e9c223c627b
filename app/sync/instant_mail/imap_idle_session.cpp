/*
 * Implements the IdleSession interface over an imap::ImapSession opened through the gateway's
 * ImapConnector. The state lives in a Shared object held by both the session object and the
 * spawned pump coroutine, so the pump keeps working after the object is destroyed. The closed flag
 * stops both signal delivery and the pump. Calls must go connect, then startIdle, which spawns the
 * pump, then close; startIdle throws if no session is connected or the session is closed.
 */
#include "sync/instant_mail/imap_idle_session.h"

#include "core/async/spawn.h"
#include "mail/gateway/gateway_context.h"
#include "mail/gateway/imap_connector.h"
#include "mail/imap/imap_session.h"

namespace veltrano::instant_mail {

using namespace std::chrono_literals;

// Shared with the pump, which may outlive the session object.
struct ImapIdleSession::Shared {
    std::shared_ptr<imap::ImapSession> session;
    std::function<void(IdleSignal)> handler;
    // Bounds each command's response and write wait; the constructor overrides it from the gateway
    // options.
    std::chrono::milliseconds stepLimit{25'000};
    // True from the server's acceptance of IDLE until it ends, so close() knows whether DONE is
    // needed.
    bool idling = false;
    bool closed = false;

    void deliver(IdleSignal signal)
    {
        // Signals are dropped after close or when no handler is set.
        if (!closed && handler)
            handler(signal);
    }
};

ImapIdleSession::ImapIdleSession(gateway::MailGatewayOptions options)
    : _options(std::move(options)), _shared(std::make_shared<Shared>())
{
    _shared->stepLimit = _options.stepTimeout;
}

ImapIdleSession::~ImapIdleSession()
{
    // The destructor only disconnects and sends no DONE. Marking the session closed makes a
    // running pump deliver nothing more.
    _shared->closed = true;
    if (_shared->session)
        _shared->session->disconnect();
}

QCoro::Task<void> ImapIdleSession::connect(ClientAccount account)
{
    const std::shared_ptr<Shared> shared = _shared;
    // The account comes resolved from the watcher: this context resolves
    // nothing itself and makes no second, forced attempt.
    const gateway::GatewayContext context({}, _options);
    const gateway::ImapConnector connector(context);
    auto connecting = connector.connect(std::move(account));
    std::shared_ptr<imap::ImapSession> session = co_await std::move(connecting);
    // close() may have run while connect was awaiting, so the fresh session is dropped instead of
    // stored.
    if (shared->closed) {
        session->disconnect();
        co_return;
    }
    shared->session = session;
    imap::CommandOptions options;
    options.responseTimeout = shared->stepLimit;
    options.writeTimeout = shared->stepLimit;
    // The capabilities learned here are what supportsIdle() answers from.
    auto asked = session->capability(options);
    co_await std::move(asked);
    auto selecting = session->select(QStringLiteral("INBOX"), options);
    co_await std::move(selecting);
}

bool ImapIdleSession::supportsIdle() const
{
    return _shared->session && _shared->session->hasCapability(u"IDLE");
}

void ImapIdleSession::setSignalHandler(std::function<void(IdleSignal)> handler)
{
    _shared->handler = std::move(handler);
}

QCoro::Task<void> ImapIdleSession::startIdle()
{
    const std::shared_ptr<Shared> shared = _shared;
    if (!shared->session || shared->closed)
        throw StateError(QStringLiteral("The IDLE session is not connected."));
    imap::CommandOptions options;
    options.responseTimeout = shared->stepLimit;
    options.writeTimeout = shared->stepLimit;
    auto starting = shared->session->startIdle(options);
    co_await std::move(starting);
    shared->idling = true;
    // The pump gets its own reference to Shared, which keeps the state alive after the session
    // object is gone.
    async::spawn(pump(shared));
}

QCoro::Task<void> ImapIdleSession::pump(std::shared_ptr<Shared> shared)
{
    const std::shared_ptr<imap::ImapSession> session = shared->session;
    for (;;) {
        imap::IdleEvent event;
        try {
            // Long waits: the watcher renews IDLE itself well within RFC
            // 2177's 29 minutes, and a Timeout event only loops.
            auto next = session->nextIdleEvent(30min);
            event = co_await std::move(next);
        } catch (...) {
            // Any read failure ends the pump with a disconnected signal.
            shared->idling = false;
            shared->deliver(IdleSignal::disconnected);
            co_return;
        }
        switch (event.kind) {
        case imap::IdleEvent::Kind::Exists:
            // Only growth delivers arrived; an equal or smaller count, such as after an expunge,
            // is ignored.
            if (event.count > event.previous)
                shared->deliver(IdleSignal::arrived);
            break;
        case imap::IdleEvent::Kind::Ended:
            shared->idling = false;
            shared->deliver(IdleSignal::disconnected);
            co_return;
        default:
            break;
        }
        // Closing is noticed only after the next event arrives.
        if (shared->closed)
            co_return;
    }
}

QCoro::Task<void> ImapIdleSession::close()
{
    const std::shared_ptr<Shared> shared = _shared;
    // Repeated calls return at once.
    if (shared->closed)
        co_return;
    shared->closed = true;
    // The handler is cleared first, so no signal fires during shutdown.
    shared->handler = {};
    const std::shared_ptr<imap::ImapSession> session = shared->session;
    if (!session)
        co_return;
    // DONE is sent only when IDLE was started and the connection is still up.
    if (shared->idling && session->isConnected()) {
        try {
            imap::CommandOptions options;
            options.responseTimeout = shared->stepLimit;
            options.writeTimeout = shared->stepLimit;
            auto ending = session->done(options);
            co_await std::move(ending);
        } catch (...) {
            // The connection is dropped below either way.
        }
    }
    shared->idling = false;
    session->disconnect();
}

} // namespace veltrano::instant_mail
