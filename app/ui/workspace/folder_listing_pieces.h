#pragma once
// The workspace's pieces the shared listing flow (folder_listing.h) uses,
// given to both refreshes. They live as long as the workspace; a listing
// touches them only while its claim proves the workspace alive.

namespace veltrano {

class BodyPrefetch;
class InboxObservation;
class MailboxView;
class WorkspaceAccounts;
class WorkspaceOfflineCopy;

struct FolderListingPieces {
    WorkspaceAccounts &accounts;
    const MailboxView &view;
    WorkspaceOfflineCopy &offlineCopy;
    InboxObservation &inbox;
    BodyPrefetch &prefetch;
};

} // namespace veltrano
