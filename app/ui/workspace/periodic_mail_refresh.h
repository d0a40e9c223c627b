#pragma once
// The 60 s mail refresh of the selected account through the shared listing
// flow (folder_listing.h): its folders, the current folder's newest page
// joined with the older messages already loaded, and the inbox beside it,
// observed; and pull to refresh, which runs it at once with a 15 s limit
// and then the synchronisation.
//
// Like the explicit refresh, a periodic one shows its result only while it
// owns the workspace (it exists, no action runs or started since, same
// account and folder) and its offline-copy token is current; otherwise it
// ends quietly and answers true.
//
// Pull states and moves:
//   idle --pull()--> pulling --the refresh ended or 15 s passed--> idle
// While pulling, a second pull does nothing and the synchronisation job
// does not start; the refresh runs on past the limit and may still show its
// result.
//
// Liveness: every coroutine checks a QPointer to the workspace after each
// suspension; the mail access lives by shared pointer until they end.

#include "domain/client_account.h"
#include "domain/mail_item.h"
#include "ui/workspace/folder_listing_pieces.h"

#include <QCoroTask>
#include <QList>

#include <memory>

namespace veltrano {

class Clock;
class MailboxView;
class WorkspaceReading;
class WorkspaceState;
class WorkspaceSyncJob;
class WorkspaceSyncStatus;
struct FolderListing;

class PeriodicMailRefresh {
public:
    // The loaded messages older than the listed page, and those of them
    // kept with fresh flags.
    struct OlderMessages {
        QList<MailItem> loaded;
        QList<MailItem> older;
        QList<MailItem> kept;
    };

    // `workspace` owns this part; the clock outlives it; the listing's
    // pieces, the view, the reading, the sync status and the sync job are
    // its siblings.
    PeriodicMailRefresh(WorkspaceState &workspace, Clock &clock, FolderListingPieces listing, MailboxView &view,
                        WorkspaceReading &reading, WorkspaceSyncStatus &syncStatus, WorkspaceSyncJob &syncJob);

    // False when there was nothing to refresh (no account or credential,
    // drafts view).
    QCoro::Task<bool> run();
    QCoro::Task<void> pull();
    bool pulling() const { return _pulling; }

private:
    // The steps of run() around the shared listing flow (folder_listing.h).
    QCoro::Task<void> keepOlderMessages(const ClientAccount &account, const FolderListing &listing,
                                        std::shared_ptr<OlderMessages> older);
    void showListing(const FolderListing &listing, const OlderMessages &older);
    // The open message takes the read and starred marks of its listed copy.
    void followOpenedFlags();
    QCoro::Task<void> finishPullWithSync();

    WorkspaceState &_workspace;
    Clock &_clock;
    FolderListingPieces _listing;
    MailboxView &_view;
    WorkspaceReading &_reading;
    WorkspaceSyncStatus &_syncStatus;
    WorkspaceSyncJob &_syncJob;
    bool _pulling = false;
};

} // namespace veltrano
