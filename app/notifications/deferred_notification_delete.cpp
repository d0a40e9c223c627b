/*
 * Retries a notification's delete later, in a background task, after it failed because mail
 * sign-in was unavailable. deferNotificationDelete registers a one-off task whose input is the
 * selection and an expiry; runPendingDeleteTask parses that input back and calls run(). run()
 * writes a state file as "started" before the move and "completed" after it, so a run that finds
 * the file never repeats a move that may have happened. run() returns false only when the action
 * failed again in a way that allows deferral; every other outcome returns true and is reported
 * through the callbacks.
 */
#include "notifications/deferred_notification_delete.h"

#include "core/crypto.h"
#include "core/failure_type_name.h"
#include "diagnostics/diagnostic_log.h"
#include "domain/mail_failure.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace veltrano {

namespace {

// 86,400,000 ms is 24 hours: how long a deferred delete may still run.
constexpr qint64 deferralMs = 86'400'000;

const QString startedWord = QStringLiteral("started");
const QString completedWord = QStringLiteral("completed");

// A hex digest holds only digits and letters, so it serves as a task name part and a file name.
QString hexSha256(const QString &text)
{
    return QString::fromLatin1(crypto::sha256(text.toUtf8()).toHex());
}

// The rule for deferral, which fromInput applies again to input read back: an account, an IMAP
// message and no Graph id.
bool namesOneImapMessage(const MailNotificationSelection &selection)
{
    return selection.accountId && selection.namesImapMessage() && !selection.graphId;
}

// The whole content, flushed to disk before this returns.
void writeState(const QString &path, const QString &word)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(word.toLatin1()) != word.size() || !file.commit())
        throw StateError(QStringLiteral("The pending delete could not be recorded."));
}

// An integer value (not a real, not a text) of the scheduler's input map.
std::optional<qint64> integerValue(const QVariant &value)
{
    // Checks the stored type instead of converting, so a real or a numeric text in the map is
    // rejected rather than truncated or parsed.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong: {
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        if (ok)
            return number;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

bool validBackgroundAccountId(const QString &value)
{
    return MailNotificationSelection::isValidAccountId(value);
}

bool validBackgroundAccountId(const QVariant &value)
{
    // Any variant that is not a string fails without conversion.
    return value.typeId() == QMetaType::QString && validBackgroundAccountId(value.toString());
}

bool canDeferNotificationDelete(const MailNotificationIntent &intent, std::exception_ptr failure)
{
    // Any other action or failure is reported at once instead of deferred.
    return intent.action == MailNotificationAction::remove && namesOneImapMessage(intent.selection) &&
           failureIs<MailSignInUnavailable>(failure);
}

DeferredNotificationDelete::DeferredNotificationDelete(MailNotificationIntent intent, QDateTime expiresAt)
    : _intent(std::move(intent)), _expiresAt(std::move(expiresAt))
{
}

QVariantMap DeferredNotificationDelete::toInput() const
{
    // The expiry is stored as epoch milliseconds, which fromInput reads back as UTC.
    return {{QStringLiteral("selection"), _intent.selection.encode()},
            {QStringLiteral("expiresAt"), _expiresAt.toMSecsSinceEpoch()}};
}

std::optional<DeferredNotificationDelete>
DeferredNotificationDelete::fromInput(const std::optional<QVariantMap> &input)
{
    // A missing, mistyped or unparsable field yields nothing, which runPendingDeleteTask answers
    // with true.
    if (!input)
        return std::nullopt;
    const QVariant payload = input->value(QStringLiteral("selection"));
    const std::optional<qint64> expiresAt = integerValue(input->value(QStringLiteral("expiresAt")));
    if (payload.typeId() != QMetaType::QString || !expiresAt)
        return std::nullopt;
    const std::optional<MailNotificationSelection> selection = MailNotificationSelection::parse(payload.toString());
    if (!selection || !namesOneImapMessage(*selection))
        return std::nullopt;
    // Only the selection is stored: the action is always remove, since canDeferNotificationDelete
    // allows no other.
    return DeferredNotificationDelete({*selection, MailNotificationAction::remove},
                                      QDateTime::fromMSecsSinceEpoch(*expiresAt, Qt::UTC));
}

QString DeferredNotificationDelete::uniqueTaskName(const MailNotificationSelection &selection)
{
    // Hashing the encoded selection maps the same message to the same task name each time.
    return background_task::pendingDelete + QLatin1Char('.') + hexSha256(selection.encode());
}

QString DeferredNotificationDelete::stateFile(const QString &supportFolder) const
{
    // The key includes the expiry, so a later deferral of the same message, with a new expiry,
    // gets its own state file; for selection S expiring at 1000 the key is "S:1000".
    const QString key = _intent.selection.encode() + QLatin1Char(':') + QString::number(_expiresAt.toMSecsSinceEpoch());
    return QDir(supportFolder).filePath(QStringLiteral("pending-deletes/") + hexSha256(key) +
                                        QStringLiteral(".state"));
}

QCoro::Task<void> DeferredNotificationDelete::report(const OnFailure &onFailure, std::exception_ptr failure) const
{
    try {
        auto reported = onFailure(_intent, failure);
        co_await std::move(reported);
    } catch (...) {
        // A notice that cannot be shown changes nothing about the delete.
    }
}

QCoro::Task<bool> DeferredNotificationDelete::run(Action action, QString stateFile, OnComplete onComplete,
                                                  OnFailure onFailure, Clock &clock) const
{
    // Negated less-than: an expiry equal to now counts as expired.
    if (!(clock.now() < _expiresAt)) {
        co_await report(onFailure, std::make_exception_ptr(MailFailure(QStringLiteral("The pending delete expired."))));
        co_return true;
    }
    if (QFile::exists(stateFile)) {
        // "started" (or anything unreadable): an earlier attempt may have
        // moved the message; repeating it is never safe.
        QFile file(stateFile);
        // Only the exact bytes "completed" count; a read failure or any other content reads as not
        // completed.
        const bool completed = file.open(QIODevice::ReadOnly) && file.read(64) == completedWord.toLatin1();
        // A completed earlier run has already cleared its notice, so this one ends quietly.
        if (!completed)
            co_await report(onFailure, std::make_exception_ptr(MailFailure(QStringLiteral(
                                           "The move could not be confirmed. Check Inbox and Trash before trying "
                                           "again."))));
        co_return true;
    }
    // Throwing here happens before the action, so no move can have started.
    if (!QDir().mkpath(QFileInfo(stateFile).absolutePath()))
        throw StateError(QStringLiteral("The pending delete could not be recorded."));
    // Recorded before the action, so a crash during the move leaves "started", which the next run
    // reports instead of repeating.
    writeState(stateFile, startedWord);
    std::exception_ptr failure;
    try {
        auto acted = action(_intent);
        co_await std::move(acted);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (canDeferNotificationDelete(_intent, failure)) {
            // Removed so a rerun with the same input does not find "started" and refuse; false
            // tells the caller the delete can be deferred again.
            QFile::remove(stateFile);
            co_return false;
        }
        co_await report(onFailure, failure);
        co_return true;
    }
    // Marked completed before the notice is cleared, so a failure while tidying cannot make a
    // later run report the move as unconfirmed.
    writeState(stateFile, completedWord);
    try {
        auto completed = onComplete(_intent);
        co_await std::move(completed);
    } catch (...) {
        // The delete is done; a notice that cannot be tidied is harmless.
    }
    co_return true;
}

QCoro::Task<void> deferNotificationDelete(MailNotificationIntent intent, BackgroundTaskScheduler &scheduler,
                                          BackgroundTaskEntryPoint entryPoint, Clock &clock)
{
    // The expiry is fixed now, in UTC: a delete deferred at 09:00 UTC may run until 09:00 UTC the
    // next day.
    const DeferredNotificationDelete deferred(intent, clock.now().toUTC().addMSecs(deferralMs));
    const QString name = DeferredNotificationDelete::uniqueTaskName(intent.selection);
    auto initialised = scheduler.initialize(std::move(entryPoint));
    co_await std::move(initialised);
    auto registered = scheduler.registerOneOff(name, background_task::pendingDelete, deferred.toInput());
    co_await std::move(registered);
}

QCoro::Task<bool> runPendingDeleteTask(std::optional<QVariantMap> input, QString supportFolder,
                                       DeferredNotificationDelete::Action action, MailNotifications &notifications,
                                       Clock &clock)
{
    const std::optional<DeferredNotificationDelete> deferred = DeferredNotificationDelete::fromInput(input);
    // Unreadable input ends the task with true: nothing can be done with it.
    if (!deferred)
        co_return true;
    // The callbacks hold a plain pointer, so the notifications must outlive the run.
    MailNotifications *notices = &notifications;
    auto onComplete = [notices](MailNotificationIntent intent) -> QCoro::Task<void> {
        DiagnosticLog::record(QStringLiteral("notification_delete_retry_complete"));
        auto cleared = notices->clearActionNotice(std::move(intent));
        co_await std::move(cleared);
    };
    auto onFailure = [notices](MailNotificationIntent intent, std::exception_ptr failure) -> QCoro::Task<void> {
        DiagnosticLog::record(QStringLiteral("notification_delete_retry_failed"),
                              {.failureType = failureTypeName(failure)});
        auto shown = notices->showActionFailure(std::move(intent));
        co_await std::move(shown);
    };
    auto ran = deferred->run(std::move(action), deferred->stateFile(supportFolder), onComplete, onFailure, clock);
    const bool result = co_await std::move(ran);
    // Flushed once run() returns, either way, so the retry's diagnostic record is written before
    // the task ends.
    auto flushed = DiagnosticLog::flush();
    co_await std::move(flushed);
    co_return result;
}

} // namespace veltrano
