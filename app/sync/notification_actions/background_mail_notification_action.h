#pragma once
// Carries out a mark-read or delete response to a mail notification without
// the main window: it opens its own stores and meets the window's process
// only through files, secure storage and a per-account operation gate.
//
// Actions on one account run one after another: within the process through
// a queue keyed by the account's gate file, across processes through the
// gate itself ("notification-action-<id>.db" in the support folder, waited
// for up to 25 s). The account id comes from the payload or the
// "notification-monitor:" meta value and reaches a file name only when it
// is 1 to 128 characters of [A-Za-z0-9_-].

#include "mail/oauth/oauth_account_refresher.h"
#include "notifications/mail_notification_ids.h"
#include "platform/clock.h"
#include "platform/secure_store.h"
#include "sync/notification_actions/notification_gateway_sessions.h"

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace veltrano {

struct NotificationActionEnvironment {
    QString supportFolder;
    SecureStore &secureStore;
    NotificationMailboxFactory mailboxFactory = GatewayNotificationMailbox::factory();
    NotificationGatewaySessions &sessions = NotificationGatewaySessions::shared();
    // Microsoft Graph first, then Microsoft IMAP; null when not configured.
    QList<std::shared_ptr<OAuthAccountRefresher>> refreshers{};
    Clock &clock = Clock::system();
    std::chrono::milliseconds gateWait{25'000};
};

// The failure type of an action's diagnostics event.
QString notificationActionFailureType(std::exception_ptr failure);

class BackgroundMailNotificationAction {
public:
    explicit BackgroundMailNotificationAction(NotificationActionEnvironment environment);

    // Performs a markRead or remove intent whose selection names one
    // message; does nothing for anything else. The task keeps a copy of the
    // environment, so the action object may go before it ends.
    QCoro::Task<void> run(MailNotificationIntent intent) const;

    // The gate file of an account of the folder.
    static QString gateFile(const QString &supportFolder, const QString &accountId);

private:
    using Environment = std::shared_ptr<const NotificationActionEnvironment>;
    static QCoro::Task<void> perform(Environment env, MailNotificationIntent intent);
    static QCoro::Task<QString> accountIdOf(Environment env, MailNotificationSelection selection);
    static QCoro::Task<void> enqueue(Environment env, QString key, std::function<QCoro::Task<void>()> work);
    static QCoro::Task<void> runForAccount(Environment env, MailNotificationIntent intent, QString accountId);
    static QCoro::Task<ClientAccount> resolve(Environment env, ClientAccount account, bool forceRefresh);

    NotificationActionEnvironment _env;
};

} // namespace veltrano
