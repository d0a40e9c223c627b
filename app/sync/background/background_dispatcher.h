#pragma once
// The entry point a background task scheduler runs in a worker of its own.
// It knows two tasks: the periodic mail check, which opens its own local
// data, offline copy and gateway, runs the background runner and closes
// everything again; and the deferred delete of a mail notification, which
// hands the work to the notification action. Any other task is finished at
// once. Nothing registers the periodic task; on the product's platform no
// scheduler exists at all.

#include "mail/gateway/mail_gateway_options.h"
#include "mail/oauth/oauth_account_refresher.h"
#include "notifications/mail_notifications.h"
#include "platform/background_task_scheduler.h"
#include "platform/clock.h"
#include "platform/secure_store.h"
#include "sync/notification_actions/background_mail_notification_action.h"

#include <functional>
#include <memory>

namespace veltrano {

struct BackgroundDispatcherEnvironment {
    QString supportFolder;
    SecureStore &secureStore;
    MailNotifications &notifications;
    Clock &clock = Clock::system();
    gateway::MailGatewayOptions gatewayOptions{};
    // Microsoft Graph first, then Microsoft IMAP; null when not configured.
    // Background runs carry no Google refresher.
    QList<std::shared_ptr<OAuthAccountRefresher>> refreshers{};
    NotificationMailboxFactory mailboxFactory{}; // the gateway's when empty
    // Test seam: the mail access of the periodic runner (the gateway's when
    // empty).
    MailAccessFactory mailAccessFactory{};
};

// The handlers the scheduler's worker calls. They share one `stopped` flag,
// reset at the start of every periodic task and set by the stop handler.
BackgroundTaskHandlers backgroundDispatcher(BackgroundDispatcherEnvironment environment);

} // namespace veltrano
