#pragma once
// The one listing flow of the selected account, shared by the explicit
// refresh (MailboxRefresh) and the periodic mail refresh
// (PeriodicMailRefresh):
//   capture the offline copy's refresh token, list the folders, choose the
//   folder to list (the caller's rule and sentence), capture what the
//   new-mail tracker knows of the observed folder, fetch the newest page
//   (and the inbox's beside it when the caller observes the inbox), save
//   the listing, observe; then remember the folder, show the listing (the
//   caller's step), redraw and start the body prefetch.
// Between the steps the listing goes on only while it owns the workspace
// (WorkspaceClaim) and its refresh token is current; a stale result (the
// workspace moved on, another write changed the offline copy, another
// observation recorded the inbox first) ends it quietly: nothing is shown.
//
// Liveness: the claim holds a QPointer to the workspace; the listing checks
// it after every suspension and touches nothing once the workspace is gone,
// neither the workspace nor its pieces.
// The observation gets copies, so it may outlive the workspace.

#include "domain/client_account.h"
#include "domain/mail_folder.h"
#include "domain/mail_item.h"
#include "ui/workspace/folder_listing_pieces.h"
#include "ui/workspace/workspace_claim.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>

namespace veltrano {

// What one listing fetched.
struct FolderListing {
    QList<MailFolder> folders;
    QString chosen;
    QList<MailItem> page;
};

struct FolderListingSteps {
    ClientAccount account;
    // The claim the listing holds; its folder is the one shown when the
    // refresh started.
    WorkspaceClaim claim;
    // The folder to list among the fetched ones; throws the caller's
    // MailFailure sentence when none fits.
    std::function<QString(const QList<MailFolder> &fetched, const QString &shown)> chooseFolder;
    // True: the inbox is listed beside the chosen folder, saved and
    // observed (nothing is observed without an inbox). False: the chosen
    // folder itself is observed.
    bool observeInbox = false;
    // After the folders were listed: true when the caller took the refresh
    // elsewhere (the listing then ends). Optional.
    std::function<QCoro::Task<bool>(const QList<MailFolder> &fetched)> divert{};
    // After the page was fetched, before it is saved. Optional.
    std::function<QCoro::Task<void>(const FolderListing &listing)> afterPage{};
    // Puts the listing into the mailbox view, without a redraw.
    std::function<void(const FolderListing &listing)> show;
};

// True when the listing was shown.
QCoro::Task<bool> listFolder(FolderListingPieces pieces, FolderListingSteps steps);

} // namespace veltrano
