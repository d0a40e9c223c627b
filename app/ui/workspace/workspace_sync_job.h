#pragma once
// The 300 s synchronisation job: the mailbox settings of all accounts, then
// one provider-draft pass per enrolled account, each through the settings
// store's operation gate, which serialises them with other processes. A
// failed step (a busy gate included) does not stop the others; the job then
// fails and the scheduler retries: with the first lasting failure of a step
// (lastingFailure) as it stands, so its sentence reaches the status
// line, else with one transient sentence. What the passes leave goes to the
// workspace's sync status.
//
// No state of its own besides the passes, which it copies into every run:
// a run may outlive the workspace.
//
// Liveness: a run checks a QPointer to the workspace after each suspension
// and, once it is gone, ends at once with what it has.

#include "domain/client_account.h"
#include "ui/workspace/workspace_sync_passes.h"

#include <QCoroTask>
#include <QList>

namespace veltrano {

class ClientStore;
class MailboxRefresh;
class MailboxView;
class WorkspaceAccounts;
class WorkspaceState;
class WorkspaceSyncStatus;

class WorkspaceSyncJob {
public:
    // `workspace` owns this part; the store outlives it; the accounts, the
    // view, the mailbox refresh and the sync status are its siblings.
    WorkspaceSyncJob(WorkspaceState &workspace, ClientStore &store, WorkspaceSyncPasses passes,
                     const WorkspaceAccounts &accounts, const MailboxView &view, MailboxRefresh &mailboxRefresh,
                     WorkspaceSyncStatus &syncStatus);

    // The whole job; false when no account takes part.
    QCoro::Task<bool> run();
    // One pass through the operation gate with nothing to do.
    QCoro::Task<void> passGate();
    // Whether one of `accounts` may give the job work: one with a mail
    // credential that is not a Graph account, or is enrolled in the
    // provider drafts.
    bool mayHaveWork(const QList<ClientAccount> &accounts) const;
    // Whether one of `accounts` is enrolled in the provider drafts.
    bool anyEnrolled(const QList<ClientAccount> &accounts) const;

private:
    WorkspaceState &_workspace;
    ClientStore &_store;
    WorkspaceSyncPasses _passes;
    const WorkspaceAccounts &_accounts;
    const MailboxView &_view;
    MailboxRefresh &_mailboxRefresh;
    WorkspaceSyncStatus &_syncStatus;
};

} // namespace veltrano
