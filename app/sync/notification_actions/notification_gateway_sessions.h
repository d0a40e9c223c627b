#pragma once
// Mail sessions that consecutive notification actions on one account share,
// so a burst of mark-read or delete responses signs in once. A session is
// held by one action at a time (a second acquire fails rather than waits:
// actions on one account are queued before they get here), and its gateway
// resolves accounts through whichever action holds it. A released session
// closes after 30 s without use, at once when its action failed, and when
// its account is no longer configured.

#include "platform/clock.h"
#include "sync/notification_actions/notification_mailbox.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>

namespace veltrano {

class NotificationGatewaySessions;

class NotificationGatewayLease {
public:
    NotificationGatewayLease(NotificationGatewaySessions &sessions, QString key, std::shared_ptr<void> session,
                             std::shared_ptr<NotificationMailbox> mailbox);
    ~NotificationGatewayLease();
    NotificationGatewayLease(const NotificationGatewayLease &) = delete;
    NotificationGatewayLease &operator=(const NotificationGatewayLease &) = delete;

    NotificationMailbox &mailbox() const { return *_mailbox; }
    // Only the first call counts; a lease never released counts as failed.
    void release(bool healthy);

private:
    NotificationGatewaySessions &_sessions;
    QString _key;
    std::shared_ptr<void> _session;
    std::shared_ptr<NotificationMailbox> _mailbox;
    bool _released = false;
};

class NotificationGatewaySessions {
public:
    static constexpr std::chrono::seconds idleTime{30};

    explicit NotificationGatewaySessions(Clock &clock = Clock::system());
    ~NotificationGatewaySessions();

    // The one instance of the process, created on first use.
    static NotificationGatewaySessions &shared();

    // The accounts of the folder that may have a session; sessions of other
    // accounts of that folder are closed.
    void configureAccounts(const QString &folderKey, const QSet<QString> &accountIds);
    // StateError "Notification account is not configured." or
    // "Notification account actions must be serialized.".
    std::unique_ptr<NotificationGatewayLease> acquire(const QString &accountId, const NotificationMailboxFactory &factory,
                                                      MailAccountResolver resolver, const QString &folderKey);
    void discard(const QString &folderKey, const QString &accountId);

    int openSessions() const { return int(_sessions.size()); }

private:
    friend class NotificationGatewayLease;
    struct Session;
    void released(const QString &key, const std::shared_ptr<Session> &session, bool healthy);
    void closeSession(const std::shared_ptr<Session> &session);
    static QString sessionKey(const QString &folderKey, const QString &accountId);

    Clock &_clock;
    QHash<QString, QSet<QString>> _configured;
    QHash<QString, std::shared_ptr<Session>> _sessions;
};

} // namespace veltrano
