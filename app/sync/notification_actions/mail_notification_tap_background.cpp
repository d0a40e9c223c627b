/*
 * Handles a mail notification response away from the UI. A dismissal only refreshes the group
 * summary; markRead and remove first cancel the tapped notice, then run
 * BackgroundMailNotificationAction with a copy of the environment. A successful delete logs its
 * duration; on failure, a delete that canDeferNotificationDelete accepts is handed to the
 * scheduler with a deferred notice, and every other failure is logged with its type and answered
 * by a failure notice. Notice and summary calls go through ignoringFailure, so their failures
 * never escape.
 */
#include "sync/notification_actions/mail_notification_tap_background.h"

#include "diagnostics/diagnostic_log.h"
#include "notifications/deferred_notification_delete.h"

namespace veltrano {

namespace {

// Awaits the task and drops any exception it throws.
QCoro::Task<void> ignoringFailure(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // Tidying notices is best effort.
    }
}

} // namespace

QCoro::Task<void> mailNotificationTapBackground(MailNotificationResponse response, NotificationTapServices services,
                                                NotificationActionEnvironment environment)
{
    if (response.dismissed) {
        auto tidying = ignoringFailure(
            services.notifications.refreshGroupSummary(MailNotificationSelection::parse(response.payload)));
        co_await std::move(tidying);
        co_return;
    }
    const std::optional<MailNotificationIntent> intent =
        mail_notification_ids::intentFromResponse(response.payload, response.actionId);
    // Responses that parse to no intent, and open or reply taps, are left to other handlers.
    if (!intent || intent->action == MailNotificationAction::open || intent->action == MailNotificationAction::reply)
        co_return;
    Clock &clock = environment.clock;
    const std::int64_t startedMs = clock.monotonicMs();
    const bool remove = intent->action == MailNotificationAction::remove;
    if (remove)
        DiagnosticLog::record(QStringLiteral("notification_delete_started"));
    // The group summary is refreshed only when cancelling the tapped notice succeeded.
    bool cancelled = true;
    try {
        auto cancelling = services.service.cancel(response.notificationId);
        co_await std::move(cancelling);
    } catch (...) {
        cancelled = false;
    }
    if (cancelled) {
        auto tidying = ignoringFailure(services.notifications.refreshGroupSummary(intent->selection));
        co_await std::move(tidying);
    }
    std::exception_ptr failure;
    try {
        BackgroundMailNotificationAction action(environment);
        auto running = action.run(*intent);
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (remove) {
            DiagnosticLog::record(QStringLiteral("notification_delete_complete"),
                                  {.elapsedMilliseconds = clock.monotonicMs() - startedMs});
            // Each ending path flushes the diagnostics log before any further notice is shown or
            // the call returns.
            auto flushing = DiagnosticLog::flush();
            co_await std::move(flushing);
        }
        co_return;
    }
    if (canDeferNotificationDelete(*intent, failure)) {
        bool deferred = true;
        try {
            // A deferral that throws falls through to the ordinary failure logging and notice
            // below.
            auto deferring = deferNotificationDelete(*intent, services.scheduler, services.dispatcher, clock);
            co_await std::move(deferring);
        } catch (...) {
            deferred = false;
        }
        if (deferred) {
            DiagnosticLog::record(QStringLiteral("notification_delete_pending"));
            auto flushing = DiagnosticLog::flush();
            co_await std::move(flushing);
            auto notice = ignoringFailure(services.notifications.showActionFailure(*intent, true));
            co_await std::move(notice);
            co_return;
        }
    }
    // The event becomes "notification_delete_failure" or "notification_markRead_failure".
    const QString name = remove ? QStringLiteral("delete") : QStringLiteral("markRead");
    DiagnosticLog::record(QStringLiteral("notification_") + name + QStringLiteral("_failure"),
                          {.elapsedMilliseconds = clock.monotonicMs() - startedMs,
                           .failureType = notificationActionFailureType(failure)});
    auto flushing = DiagnosticLog::flush();
    co_await std::move(flushing);
    auto notice = ignoringFailure(services.notifications.showActionFailure(*intent, false));
    co_await std::move(notice);
}

} // namespace veltrano
