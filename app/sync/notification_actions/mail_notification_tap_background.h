#pragma once
// The entry point for a response to a mail notification outside the UI
// (nothing registers it on the product's platform). A dismissal tidies the
// group summary; a mark-read or delete runs the background action; a delete
// that could not sign in is deferred to the background task scheduler, and
// every other failure is logged and answered with a failure notice. Never
// fails.

#include "notifications/mail_notifications.h"
#include "platform/background_task_scheduler.h"
#include "platform/notification_service.h"
#include "sync/notification_actions/background_mail_notification_action.h"

#include <QCoroTask>

#include <optional>

namespace veltrano {

struct MailNotificationResponse {
    bool dismissed = false;
    std::int32_t notificationId = 0;
    std::optional<QString> actionId;
    std::optional<QString> payload;
};

struct NotificationTapServices {
    NotificationService &service;
    MailNotifications &notifications;
    BackgroundTaskScheduler &scheduler;
    BackgroundTaskEntryPoint dispatcher;
};

QCoro::Task<void> mailNotificationTapBackground(MailNotificationResponse response, NotificationTapServices services,
                                                NotificationActionEnvironment environment);

} // namespace veltrano
