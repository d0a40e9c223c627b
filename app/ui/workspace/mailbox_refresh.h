#pragma once
// How the workspace fills its folder and message lists when asked: the
// change of folder (the offline copy at once, then a mail refresh), the
// explicit refresh (the offline copy when nothing is shown, then the
// server, written back to the offline copy) and the local drafts of the
// drafts view.
//
// A refresh shows its result only while it still owns the workspace (the
// workspace exists, no user action started since — the operation counter —,
// the same account and folder are shown) and its refresh token is current
// (no other write changed the account's offline copy meanwhile); otherwise
// it ends quietly. No state of its own: what it shows is the mailbox view's.
//
// Liveness: every coroutine checks a QPointer to the workspace after each
// suspension and stops without touching anything once it is gone.

#include <QCoroTask>
#include <QString>

namespace veltrano {

class ClientStore;
class SqliteDraftRepository;
class WorkspaceState;

class MailboxRefresh {
public:
    // `workspace` owns this part; the stores outlive it.
    MailboxRefresh(WorkspaceState &workspace, ClientStore &store, SqliteDraftRepository &drafts);

    QCoro::Task<void> refreshData();
    // Switches the list to a folder path or to the drafts view and asks for
    // an immediate mail refresh of a mail folder.
    QCoro::Task<void> changeFolder(QString path);
    // The selected account's local drafts that are not completed.
    QCoro::Task<void> loadDrafts();
    // loadDrafts(), with a failure shown as a banner (unless one is shown).
    QCoro::Task<void> loadDraftCountSafely();

private:
    WorkspaceState &_workspace;
    ClientStore &_store;
    SqliteDraftRepository &_drafts;
};

} // namespace veltrano
