#pragma once
// What the status line says about the workspace's two periodic jobs: the
// mail status of the 60 s mail refresh and the sync status of the 300 s
// drafts and settings synchronisation, with what the last synchronisation
// left for them (the provider-draft conflicts and queued edits, the settings
// summary).
//
// The mail status follows the mail refresh scheduler's reports (checking,
// offline while retrying, or the lasting failure's sentence, paused,
// checking automatically); actions and doors set it directly as well. The
// sync status, empty while nothing is synchronised, is worked out anew at
// every report of the synchronisation scheduler.
//
// A draft a pass left until the user acts (a copy set aside, a draft too
// large for its provider, a new draft over the live-draft limit) is named
// with its cause and way out, also while the synchronisation retries, so
// that what cannot clear by itself is never shown as if it would. For the
// same reason a failed synchronisation says it will retry automatically
// only when its failure is passing; a lasting one (a MailFailure whose
// transient flag is off, such as expired sign-in) shows its own sentence,
// which says what to do.
//
// Invariants: the draft counts, the stops and the conflicting draft ids are
// those of
// the last synchronisation's provider-draft passes (all cleared when one
// starts its passes); an account is listed among the conflicts only with at
// least one conflicting draft.

#include "sync/automatic/automatic_sync.h"
#include "ui/workspace/workspace_sync_passes.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <exception>
#include <optional>

namespace veltrano {

class WorkspaceState;

// The sentence of a failure that retrying alone will not clear: a
// MailFailure whose transient flag is off. Nothing for any other failure.
std::optional<QString> lastingFailure(std::exception_ptr failure);

class WorkspaceSyncStatus {
public:
    // `workspace` owns this part and is redrawn after each report.
    explicit WorkspaceSyncStatus(WorkspaceState &workspace);

    const QString &mailStatus() const { return _mailStatus; }
    const QString &syncStatus() const { return _syncStatus; }
    int draftConflictCount() const { return _draftConflictCount; }
    int draftQueuedCount() const { return _draftQueuedCount; }
    const QHash<QString, QSet<QString>> &providerConflicts() const { return _providerConflicts; }
    // The drafts the last synchronisation's passes left until the user
    // acts, in the order reported; the sync status names the first.
    const QList<ProviderDraftStop> &draftStops() const { return _draftStops; }

    // The mail status, without a redraw.
    void setMailStatus(QString text) { _mailStatus = std::move(text); }
    void showCheckingMail();
    void showMailOffline();
    void showMailChecksAutomatically();
    // What the last settings pass left; read at the next report.
    void setSettingsSync(SettingsSyncSummary summary) { _settingsSync = summary; }
    const SettingsSyncSummary &settingsSync() const { return _settingsSync; }

    // The schedulers' reports; each ends with a redraw.
    void reportMailRefresh(AutomaticSyncState state, std::exception_ptr failure);
    // `providerDrafts`: an account is enrolled in the provider-draft pass;
    // `failure`: why the run failed, when it did.
    void reportSynchronisation(AutomaticSyncState state, bool providerDrafts, std::exception_ptr failure = {});
    // Nothing takes part in the synchronisation: the sync status goes, with
    // a redraw when it was shown.
    void clearSyncStatus();
    // A synchronisation started outside the scheduler failed with `failure`;
    // with a redraw.
    void showSyncFailed(std::exception_ptr failure);

    // A synchronisation's provider-draft passes start, and one of them ends.
    void startDraftPasses();
    void addDraftPass(const QString &accountId, const ProviderDraftPassOutcome &outcome);

private:
    WorkspaceState &_workspace;
    QString _mailStatus;
    QString _syncStatus;
    SettingsSyncSummary _settingsSync;
    int _draftConflictCount = 0;
    int _draftQueuedCount = 0;
    QHash<QString, QSet<QString>> _providerConflicts;
    QList<ProviderDraftStop> _draftStops;

    // The status of a failed run.
    QString _failedText(std::exception_ptr failure) const;
};

} // namespace veltrano
