/*
 * Turns the schedulers' reports and the sync passes' results into the status line's two texts. The
 * mail status is set directly or by reportMailRefresh. The sync status is rebuilt by
 * reportSynchronisation from the settings summary and from the draft counts and stops that
 * startDraftPasses clears and addDraftPass adds up per account, so the counts cover one run only
 * when startDraftPasses comes before that run's passes. lastingFailure decides for both texts
 * whether a failure's own sentence replaces a retry sentence.
 */
#include "ui/workspace/workspace_sync_status.h"

#include "domain/mail_failure.h"
#include "ui/workspace/workspace_state.h"

namespace veltrano {

namespace {

const QString kChecksAutomatically = QStringLiteral("Mail checks automatically");
const QString kCheckingMail = QStringLiteral("Checking mail\u2026");
const QString kOffline = QStringLiteral("Mail offline \u2014 retrying automatically");
const QString kSyncWillRetry = QStringLiteral("Draft and settings sync will retry automatically");

// The first stop's cause and way out, and how many more drafts wait.
QString stopText(const QList<ProviderDraftStop> &stops)
{
    // Needs a non-empty list, since front() on an empty one is undefined; both callers check
    // isEmpty first.
    const ProviderDraftStop &first = stops.front();
    QString text = QStringLiteral("Draft sync: %1 %2").arg(first.sentence, first.wayOut);
    // With 3 stops the suffix reads " (2 more drafts waiting)"; with 2 it reads " (1 more draft
    // waiting)", without the plural s.
    if (stops.size() > 1)
        text += QStringLiteral(" (%1 more draft%2 waiting)")
                    .arg(stops.size() - 1)
                    .arg(stops.size() == 2 ? QString() : QStringLiteral("s"));
    return text;
}

} // namespace

std::optional<QString> lastingFailure(std::exception_ptr failure)
{
    if (!failure)
        return std::nullopt;
    try {
        // Rethrowing is how the failure's type is seen; a transient MailFailure or any other
        // exception falls through to nullopt.
        std::rethrow_exception(failure);
    } catch (const MailFailure &f) {
        if (!f.transient())
            return f.message();
    } catch (...) {
    }
    return std::nullopt;
}

WorkspaceSyncStatus::WorkspaceSyncStatus(WorkspaceState &workspace)
    : _workspace(workspace), _mailStatus(kChecksAutomatically)
{
}

void WorkspaceSyncStatus::showCheckingMail() { _mailStatus = kCheckingMail; }

void WorkspaceSyncStatus::showMailOffline() { _mailStatus = kOffline; }

void WorkspaceSyncStatus::showMailChecksAutomatically() { _mailStatus = kChecksAutomatically; }

void WorkspaceSyncStatus::reportMailRefresh(AutomaticSyncState state, std::exception_ptr failure)
{
    switch (state) {
    case AutomaticSyncState::syncing:
        _mailStatus = kCheckingMail;
        break;
    case AutomaticSyncState::retrying:
        // A lasting failure shows its own sentence instead of the offline text, so a failure that
        // retrying cannot clear is not shown as passing.
        _mailStatus = lastingFailure(failure).value_or(kOffline);
        break;
    case AutomaticSyncState::paused:
        _mailStatus = QStringLiteral("Mail checks paused");
        break;
    case AutomaticSyncState::idle:
    case AutomaticSyncState::unpaired:
        _mailStatus = kChecksAutomatically;
        break;
    }
    _workspace.redraw();
}

QString WorkspaceSyncStatus::_failedText(std::exception_ptr failure) const
{
    // Precedence: a lasting failure's sentence, then the first stop with its way out, and only
    // then the generic retry sentence.
    if (const std::optional<QString> lasting = lastingFailure(failure))
        return QStringLiteral("Draft and settings sync: %1").arg(*lasting);
    return _draftStops.isEmpty() ? kSyncWillRetry : stopText(_draftStops);
}

void WorkspaceSyncStatus::reportSynchronisation(AutomaticSyncState state, bool providerDrafts,
                                                std::exception_ptr failure)
{
    // The first match wins: with no paired settings and no enrolled account the status empties;
    // otherwise a retry shows the failure text, then draft conflicts, stops, settings conflicts,
    // queued drafts and queued settings come before the synced sentence.
    if (!_settingsSync.paired && !providerDrafts)
        _syncStatus.clear();
    else if (state == AutomaticSyncState::retrying)
        _syncStatus = _failedText(failure);
    else if (_draftConflictCount >= 1)
        _syncStatus = QStringLiteral("Draft sync: tap to review %1 conflict%2")
                          .arg(_draftConflictCount)
                          .arg(_draftConflictCount == 1 ? QString() : QStringLiteral("s"));
    else if (!_draftStops.isEmpty())
        _syncStatus = stopText(_draftStops);
    else if (_settingsSync.conflicts >= 1)
        _syncStatus = QStringLiteral("IMAP sync: review conflicting versions");
    else if (_draftQueuedCount >= 1)
        _syncStatus = QStringLiteral("Draft sync: %1 queued").arg(_draftQueuedCount);
    else if (_settingsSync.queued >= 1)
        _syncStatus = QStringLiteral("Settings sync: %1 queued").arg(_settingsSync.queued);
    else
        _syncStatus = QStringLiteral("Drafts and settings synced");
    _workspace.redraw();
}

void WorkspaceSyncStatus::clearSyncStatus()
{
    // An already empty status skips the redraw.
    if (_syncStatus.isEmpty())
        return;
    _syncStatus.clear();
    _workspace.redraw();
}

void WorkspaceSyncStatus::showSyncFailed(std::exception_ptr failure)
{
    _syncStatus = _failedText(failure);
    _workspace.redraw();
}

void WorkspaceSyncStatus::startDraftPasses()
{
    _draftConflictCount = 0;
    _draftQueuedCount = 0;
    _providerConflicts.clear();
    _draftStops.clear();
}

void WorkspaceSyncStatus::addDraftPass(const QString &accountId, const ProviderDraftPassOutcome &outcome)
{
    _draftConflictCount += outcome.conflicts;
    _draftQueuedCount += outcome.queued;
    // Only non-empty sets are inserted, so every listed account has at least one conflicting
    // draft.
    if (!outcome.conflictingDraftIds.isEmpty())
        _providerConflicts.insert(accountId, outcome.conflictingDraftIds);
    _draftStops.append(outcome.stops);
}

} // namespace veltrano
