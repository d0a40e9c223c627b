#pragma once
// How the workspace fills its folder and message lists when asked: the
// change of folder (the offline copy at once, then a mail refresh), the
// explicit refresh (the offline copy when nothing is shown, then the
// server through the shared listing flow, folder_listing.h) and the local
// drafts of the drafts view.
//
// A refresh shows its result only while it still owns the workspace (the
// workspace exists, no user action started since — the operation counter —,
// the same account and folder are shown) and its refresh token is current
// (no other write changed the account's offline copy meanwhile); otherwise
// it ends quietly. No state of its own: what it shows is the mailbox view's.
//
// Liveness: every coroutine checks a QPointer to the workspace after each
// suspension and stops without touching anything once it is gone.

#include "domain/mail_folder.h"
#include "ui/workspace/folder_listing_pieces.h"

#include <QCoroTask>
#include <QList>
#include <QString>

namespace veltrano {

class ClientStore;
struct FolderListing;
class MailboxView;
class SqliteDraftRepository;
class WorkspaceReading;
class WorkspaceState;
class WorkspaceSyncStatus;

class MailboxRefresh {
public:
    // `workspace` owns this part; the stores outlive it; the listing's
    // pieces, the view, the reading and the sync status are its siblings.
    MailboxRefresh(WorkspaceState &workspace, ClientStore &store, SqliteDraftRepository &drafts,
                   FolderListingPieces listing, MailboxView &view, WorkspaceReading &reading,
                   WorkspaceSyncStatus &syncStatus);

    QCoro::Task<void> refreshData();
    // Switches the list to a folder path or to the drafts view and asks for
    // an immediate mail refresh of a mail folder.
    QCoro::Task<void> changeFolder(QString path);
    // The selected account's local drafts that are not completed.
    QCoro::Task<void> loadDrafts();
    // loadDrafts(), with a failure shown as a banner (unless one is shown).
    QCoro::Task<void> loadDraftCountSafely();

private:
    // The steps of refreshData() around the shared listing flow
    // (folder_listing.h): the drafts folder shown opens the drafts view
    // (true), and the listing replaces the list.
    QCoro::Task<bool> openDraftsFolder(QList<MailFolder> fetched, QString folder);
    void showListing(const FolderListing &listing);

    WorkspaceState &_workspace;
    ClientStore &_store;
    SqliteDraftRepository &_drafts;
    FolderListingPieces _listing;
    MailboxView &_view;
    WorkspaceReading &_reading;
    WorkspaceSyncStatus &_syncStatus;
};

} // namespace veltrano
