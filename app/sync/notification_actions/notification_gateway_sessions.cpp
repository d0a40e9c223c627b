/*
 * Keeps one gateway mailbox per support folder and account, lent to one action at a time through a
 * NotificationGatewayLease. A healthy release parks the session and starts an idle timer; an
 * unhealthy release, a discard, the idle timer or the owner's destruction closes it. The mailbox
 * resolves accounts through the session's shared resolver slot, which holds the current action's
 * resolver only while a lease is out.
 */
#include "sync/notification_actions/notification_gateway_sessions.h"

#include "core/async/spawn.h"
#include "core/errors.h"

namespace veltrano {

// Per-key state: inUse allows one lease at a time, and discarded marks a session to close at its
// release instead of parking it.
struct NotificationGatewaySessions::Session {
    QString folderKey;
    QString accountId;
    // The resolver of the action that holds the session, or none; shared
    // with the gateway, which resolves every account through it.
    std::shared_ptr<MailAccountResolver> current = std::make_shared<MailAccountResolver>();
    std::shared_ptr<NotificationMailbox> mailbox;
    bool inUse = false;
    bool discarded = false;
    std::unique_ptr<ClockTimer> idleTimer;
};

// The session is held as an untyped pointer and cast back in release.
NotificationGatewayLease::NotificationGatewayLease(NotificationGatewaySessions &sessions, QString key,
                                                   std::shared_ptr<void> session,
                                                   std::shared_ptr<NotificationMailbox> mailbox)
    : _sessions(sessions), _key(std::move(key)), _session(std::move(session)), _mailbox(std::move(mailbox))
{
}

// A lease dropped without release(true) counts as unhealthy and closes its session.
NotificationGatewayLease::~NotificationGatewayLease()
{
    release(false);
}

// Only the first call has effect, so an explicit release followed by the destructor reports once.
void NotificationGatewayLease::release(bool healthy)
{
    if (_released)
        return;
    _released = true;
    _sessions.released(_key, std::static_pointer_cast<NotificationGatewaySessions::Session>(_session), healthy);
}

NotificationGatewaySessions::NotificationGatewaySessions(Clock &clock) : _clock(clock) {}

NotificationGatewaySessions::~NotificationGatewaySessions()
{
    for (const std::shared_ptr<Session> &session : std::as_const(_sessions))
        closeSession(session);
}

// One process-wide instance, the environment's default.
NotificationGatewaySessions &NotificationGatewaySessions::shared()
{
    static NotificationGatewaySessions sessions;
    return sessions;
}

// The NUL separator keeps pairs apart: ("a", "bc") gives "a\0bc" and ("ab", "c") gives "ab\0c".
QString NotificationGatewaySessions::sessionKey(const QString &folderKey, const QString &accountId)
{
    return folderKey + QChar(u'\0') + accountId;
}

// Replaces the folder's configured set and discards sessions of accounts outside it; one in use
// closes at its release.
void NotificationGatewaySessions::configureAccounts(const QString &folderKey, const QSet<QString> &accountIds)
{
    _configured.insert(folderKey, accountIds);
    // Iterates a copy because discard removes entries from the map.
    const QList<std::shared_ptr<Session>> sessions = _sessions.values();
    for (const std::shared_ptr<Session> &session : sessions) {
        if (session->folderKey == folderKey && !accountIds.contains(session->accountId))
            discard(folderKey, session->accountId);
    }
}

std::unique_ptr<NotificationGatewayLease>
NotificationGatewaySessions::acquire(const QString &accountId, const NotificationMailboxFactory &factory,
                                     MailAccountResolver resolver, const QString &folderKey)
{
    if (!_configured.value(folderKey).contains(accountId))
        throw StateError(QStringLiteral("Notification account is not configured."));
    const QString key = sessionKey(folderKey, accountId);
    std::shared_ptr<Session> session = _sessions.value(key);
    if (!session) {
        session = std::make_shared<Session>();
        session->folderKey = folderKey;
        session->accountId = accountId;
        // The mailbox's resolver holds the slot only weakly and fails with StateError when the
        // slot is gone or empty, that is, when no action holds the session.
        const std::weak_ptr<MailAccountResolver> current = session->current;
        session->mailbox = factory([current](ClientAccount account, bool forceRefresh) -> QCoro::Task<ClientAccount> {
            const std::shared_ptr<MailAccountResolver> holder = current.lock();
            if (!holder || !*holder)
                throw StateError(QStringLiteral("Notification session has no active action."));
            // Copied before awaiting, so a release that empties the slot meanwhile does not
            // destroy the running resolver.
            const MailAccountResolver resolve = *holder;
            co_return co_await resolve(std::move(account), forceRefresh);
        });
        _sessions.insert(key, session);
    }
    // A second action on a key in use is refused instead of sharing the mailbox.
    if (session->inUse)
        throw StateError(QStringLiteral("Notification account actions must be serialized."));
    // Reuse cancels any pending idle close.
    session->idleTimer.reset();
    session->inUse = true;
    *session->current = std::move(resolver);
    return std::make_unique<NotificationGatewayLease>(*this, key, session, session->mailbox);
}

// Clears the slot first, so calls from the mailbox between actions fail. The map entry is removed
// only if it still holds this session, so a newer session under the same key survives.
void NotificationGatewaySessions::released(const QString &key, const std::shared_ptr<Session> &session, bool healthy)
{
    session->inUse = false;
    *session->current = {};
    if (!healthy || session->discarded) {
        if (_sessions.value(key) == session)
            _sessions.remove(key);
        closeSession(session);
        return;
    }
    const std::weak_ptr<Session> weak = session;
    // The timer holds the session weakly and gives up if it was reused, replaced or already gone.
    session->idleTimer = _clock.startTimer(idleTime, [this, key, weak] {
        const std::shared_ptr<Session> idle = weak.lock();
        if (!idle || idle->inUse || _sessions.value(key) != idle)
            return;
        _sessions.remove(key);
        closeSession(idle);
    });
}

// Does nothing for an unknown key; a session in use is only marked and closes at its release.
void NotificationGatewaySessions::discard(const QString &folderKey, const QString &accountId)
{
    const QString key = sessionKey(folderKey, accountId);
    const std::shared_ptr<Session> session = _sessions.value(key);
    if (!session)
        return;
    session->discarded = true;
    session->idleTimer.reset();
    if (!session->inUse) {
        _sessions.remove(key);
        closeSession(session);
    }
}

// Closing empties the resolver slot and starts closeBrowsing without awaiting it; its failure is
// ignored.
void NotificationGatewaySessions::closeSession(const std::shared_ptr<Session> &session)
{
    // Closing from inside the idle timer's own call: the timer may go, the
    // call returns right after.
    session->idleTimer.reset();
    *session->current = {};
    const std::shared_ptr<NotificationMailbox> mailbox = session->mailbox;
    async::spawn([](std::shared_ptr<NotificationMailbox> m) -> QCoro::Task<void> {
        try {
            co_await m->closeBrowsing();
        } catch (...) {
            // Parked sessions end with the process anyway.
        }
    }(mailbox));
}

} // namespace veltrano
