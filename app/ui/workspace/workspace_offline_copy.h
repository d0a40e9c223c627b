#pragma once
// The workspace's use of the offline copy: showing a folder's saved headers
// at once, the guarded writes of what the server returned, the refresh
// tokens that tell a refresh whether another write changed the account's
// offline copy meanwhile, and the storage status its failures leave.
//
// Without an offline copy (it could not be opened) reads find nothing,
// writes do nothing and refreshes get no token.
//
// Invariants: a saved folder is shown only while it still answers what was
// asked (the workspace exists, no user action started since — the operation
// counter —, the same account and folder are shown); a failed read or write
// only sets the storage status, except a stale write a refresh asked to
// hear of (MailboxCacheChanged).
//
// Liveness: the offline copy is held by shared pointer, so it lives until
// the tasks that use it end; each task checks a QPointer to the workspace
// after every suspension before touching anything of it.

#include "data/cache/mailbox_cache_refresh.h"
#include "domain/client_account.h"
#include "domain/mail_folder.h"
#include "domain/mail_item.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrano {

class MailboxCache;
class MailboxView;
class WorkspaceReading;
class WorkspaceState;

class WorkspaceOfflineCopy {
public:
    using CacheWrite = std::function<QCoro::Task<void>(MailboxCache &)>;

    // `workspace` owns this part; `cache` is null when it could not be
    // opened; the view and the reading are its siblings.
    WorkspaceOfflineCopy(WorkspaceState &workspace, std::shared_ptr<MailboxCache> cache, MailboxView &view,
                         WorkspaceReading &reading);

    const std::shared_ptr<MailboxCache> &cache() const { return _cache; }
    const QString &storageStatus() const { return _storageStatus; }
    // Start-up could not open the offline copy.
    void markUnavailable();

    // The saved folder list (with `includeFolders` or for the inbox) and
    // the folder's saved headers, shown in one redraw; true when something
    // was saved. With `reconcileResume` (back in the foreground) nothing is
    // shown when the list changed meanwhile or no folder is saved, and the
    // open message closes when it is no longer listed.
    QCoro::Task<bool> showFolder(ClientAccount account, QString path, bool includeFolders = false,
                                 bool reconcileResume = false);
    // With `rejectStale` a stale write fails with MailboxCacheChanged.
    QCoro::Task<void> write(CacheWrite write, bool rejectStale = false);
    QCoro::Task<std::optional<MailboxCacheRefresh>> captureRefresh(ClientAccount account);
    bool isRefreshCurrent(const std::optional<MailboxCacheRefresh> &token) const;
    // The folder list and one folder's newest page with the refresh's
    // token; MailboxCacheChanged when it is stale.
    QCoro::Task<void> saveListing(ClientAccount account, QList<MailFolder> folders, QString path,
                                  QList<MailItem> page, MailboxCacheRefresh token);

private:
    void showStorageStatus(const QString &text);

    WorkspaceState &_workspace;
    MailboxView &_view;
    WorkspaceReading &_reading;
    std::shared_ptr<MailboxCache> _cache;
    QString _storageStatus;
};

} // namespace veltrano
