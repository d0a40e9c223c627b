#pragma once
// Whether a task still owns the workspace it started from: the workspace
// exists, no user action started since (the operation counter), the same
// account and folder are shown and, for a task that runs only while the
// workspace is idle, no action runs. A task that resumes after a wait
// changes what is shown only while it owns the workspace.

#include "ui/workspace/account_still_selected.h"
#include "ui/workspace/workspace_state.h"

#include <QPointer>
#include <QString>

namespace veltrano {

struct WorkspaceClaim {
    QPointer<WorkspaceState> workspace;
    int counter = 0;
    QString accountId;
    QString folder;
    bool whileIdle = false;
};

// A claim on what `workspace` shows now, for `accountId`.
inline WorkspaceClaim claimWorkspace(WorkspaceState &workspace, const QString &accountId, bool whileIdle = false)
{
    return {&workspace, workspace.operationCounter(), accountId, workspace.mailboxView().currentFolder(), whileIdle};
}

inline bool ownsWorkspace(const WorkspaceClaim &claim)
{
    WorkspaceState *w = claim.workspace.data();
    return w && !(claim.whileIdle && w->busy()) && w->operationCounter() == claim.counter &&
           accountStillSelected(w->workspaceAccounts(), claim.accountId) &&
           w->mailboxView().currentFolder() == claim.folder;
}

} // namespace veltrano
