#pragma once
// A delete chosen on a mail notification whose first attempt found the mail
// service unavailable, retried later by the background task scheduler within
// 24 hours. Each retry leaves a state file ("pending-deletes/<hex>.state",
// content "started" or "completed"), so that a move whose outcome is unknown
// (the worker ended during it) is never repeated: moving twice could move a
// message the user has since put back.
//
// The task input is outside data: fromInput() accepts only a delete of one
// IMAP message (account id, uid and validity, no Graph id) and answers none
// for anything else. The retry acts by uid; the gateway checks the folder's
// UIDVALIDITY first, so after a validity change it acts on nothing.

#include "notifications/mail_notification_ids.h"
#include "notifications/mail_notifications.h"
#include "platform/background_task_scheduler.h"
#include "platform/clock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <optional>

namespace veltrano {

namespace background_task {
inline const QString periodicMail = QStringLiteral("veltrano.periodic-mail.v1");
inline const QString pendingDelete = QStringLiteral("veltrano.pending-delete.v1");
} // namespace background_task

// True for text of 1 to 128 characters of [A-Za-z0-9_-] (and nothing else:
// not a number, not a list); such an id is safe inside a file name.
bool validBackgroundAccountId(const QVariant &value);
bool validBackgroundAccountId(const QString &value);

// A delete of one IMAP message that failed only because the service could
// not accept a sign-in for now; every other failure of a delete is final.
bool canDeferNotificationDelete(const MailNotificationIntent &intent, std::exception_ptr failure);

class DeferredNotificationDelete {
public:
    using Action = std::function<QCoro::Task<void>(MailNotificationIntent)>;
    using OnComplete = std::function<QCoro::Task<void>(MailNotificationIntent)>;
    using OnFailure = std::function<QCoro::Task<void>(MailNotificationIntent, std::exception_ptr)>;

    DeferredNotificationDelete(MailNotificationIntent intent, QDateTime expiresAt);

    const MailNotificationIntent &intent() const { return _intent; }
    const QDateTime &expiresAt() const { return _expiresAt; }

    // {"selection": payload text, "expiresAt": whole ms since the epoch}.
    QVariantMap toInput() const;
    static std::optional<DeferredNotificationDelete> fromInput(const std::optional<QVariantMap> &input);

    // "veltrano.pending-delete.v1." + hex SHA-256 of the payload: every
    // deferral of one message registers under the same name.
    static QString uniqueTaskName(const MailNotificationSelection &selection);
    // "pending-deletes/<hex SHA-256 of payload:expiresAt>.state" under the
    // support folder: each deferral has its own.
    QString stateFile(const QString &supportFolder) const;

    // True: finished (done, expired, reported); false: run again later.
    // Failures of the state file's folder or writes pass to the caller.
    QCoro::Task<bool> run(Action action, QString stateFile, OnComplete onComplete, OnFailure onFailure,
                          Clock &clock = Clock::system()) const;

private:
    QCoro::Task<void> report(const OnFailure &onFailure, std::exception_ptr failure) const;

    MailNotificationIntent _intent;
    QDateTime _expiresAt;
};

// Registers a retry 24 hours from now with `entryPoint` as the scheduler's
// entry. Fails when the scheduler cannot be initialised (always, on the
// product's platform) or refuses the task.
QCoro::Task<void> deferNotificationDelete(MailNotificationIntent intent, BackgroundTaskScheduler &scheduler,
                                          BackgroundTaskEntryPoint entryPoint, Clock &clock = Clock::system());

// The scheduler's "veltrano.pending-delete.v1" task: malformed input is
// dropped (true); otherwise the retry runs `action` and reports through the
// notifications and the diagnostics log.
QCoro::Task<bool> runPendingDeleteTask(std::optional<QVariantMap> input, QString supportFolder,
                                       DeferredNotificationDelete::Action action, MailNotifications &notifications,
                                       Clock &clock = Clock::system());

} // namespace veltrano
