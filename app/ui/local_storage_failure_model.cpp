/*
 * Holds the texts and actions of the local storage failure screen. The texts follow from the two
 * flags, with keyUnavailable taking precedence over corrupt. Retry and reset both go through
 * setBusy, which emits changed so the screen can redraw. Reset asks for confirmation through
 * ConfirmDialogs before archiving the folder and running start-up again.
 */
#include "ui/local_storage_failure_model.h"

#include "core/async/spawn.h"

#include <QPointer>

namespace veltrano {

const QString LocalStorageFailureModel::resetFailureSentence =
    QStringLiteral("The local copy could not be reset. Its encrypted files were not intentionally deleted. "
                   "Close Veltrano on other windows and try again.");

ConfirmRequest LocalStorageFailureModel::resetQuestion()
{
    return {QStringLiteral("Reset local copy?"),
            QStringLiteral("Veltrano will archive the unreadable encrypted drafts and settings on this device, then "
                           "start a fresh local copy. Mail on your provider is unchanged. Any local-only draft that "
                           "never uploaded will not appear in the fresh copy."),
            QStringLiteral("Cancel"), QStringLiteral("Archive and reset")};
}

LocalStorageFailureModel::LocalStorageFailureModel(LocalStorageFailure failure, ConfirmDialogs &dialogs,
                                                   Actions actions, QObject *parent)
    : QObject(parent), _failure(std::move(failure)), _dialogs(dialogs), _actions(std::move(actions))
{
}

QString LocalStorageFailureModel::heading() const
{
    // A failure with both flags set reads as a key problem.
    if (_failure.keyUnavailable)
        return QStringLiteral("Veltrano cannot unlock its local copy");
    if (_failure.corrupt)
        return QStringLiteral("Veltrano found damaged local storage");
    return QStringLiteral("Veltrano could not open local storage");
}

QString LocalStorageFailureModel::explanation() const
{
    if (_failure.keyUnavailable)
        return QStringLiteral("Existing drafts and settings have not been replaced. Mail on your provider is "
                              "unaffected. You can retry, or archive the unreadable local copy and reconnect from "
                              "saved account details that are still available.");
    if (_failure.corrupt)
        return QStringLiteral("Mail on your provider is unaffected. Veltrano can archive the damaged local files and "
                              "rebuild its local copy. Any local-only work that never reached the provider may need "
                              "to be recovered from the archive.");
    return QStringLiteral("Existing drafts have not been replaced. Close other Veltrano windows and retry.");
}

bool LocalStorageFailureModel::offersReset() const
{
    // Both a folder and a flag are needed: corrupt without a folder hides reset, since there is
    // nothing to archive.
    return _failure.directory && (_failure.keyUnavailable || _failure.corrupt);
}

void LocalStorageFailureModel::setBusy(bool busy, std::optional<QString> resetFailure)
{
    // Each call emits changed once, whether or not anything differs.
    _busy = busy;
    _resetFailure = std::move(resetFailure);
    Q_EMIT changed();
}

void LocalStorageFailureModel::retry()
{
    if (_busy)
        return;
    // Keeps any earlier reset failure text on screen while start-up runs again.
    setBusy(true, _resetFailure);
    async::spawn(_actions.restart());
}

QCoro::Task<void> LocalStorageFailureModel::reset(const QWidget *near)
{
    // Busy is checked again after the dialog, since a retry may start while the question is open.
    if (_busy || !_failure.directory)
        co_return;
    // Everything the reset needs after the dialog is copied first: the
    // screen, and this model with it, may be gone by the time it answers.
    QPointer<LocalStorageFailureModel> self(this);
    const Actions actions = _actions;
    const QString directory = *_failure.directory;
    const ConfirmRequest question = resetQuestion();
    const std::optional<bool> answer = co_await _dialogs.confirm(question, near);
    // Only an explicit confirm continues; a cancel, a dismissal, a deleted model or a retry
    // started meanwhile ends quietly.
    if (answer != true || !self || self->_busy)
        co_return;
    // Clears any earlier failure text as the reset begins.
    self->setBusy(true, std::nullopt);
    bool failed = false;
    // An archive failure skips the restart; either failure shows the fixed sentence rather than
    // the exception's message. On success busy stays set, because start-up replaces the screen.
    try {
        co_await actions.archive(directory);
        co_await actions.restart();
    } catch (const std::exception &) {
        failed = true;
    }
    if (failed && self)
        self->setBusy(false, resetFailureSentence);
}

} // namespace veltrano
