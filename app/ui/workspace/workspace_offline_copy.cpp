/*
 * Carries out the workspace's offline-copy work on its sibling parts: showFolder reads the saved
 * folders and headers and puts them into the MailboxView and the WorkspaceReading before a single
 * redraw. write and captureRefresh wrap the cache's calls so that most failures only set the
 * storage status. saveListing writes a refresh's folders, then its headers, under the refresh's
 * token. Each task keeps its own shared pointer to the cache and a QPointer to the workspace, and
 * a WorkspaceClaim taken before the reads decides whether their result may still be shown.
 */
#include "ui/workspace/workspace_offline_copy.h"

#include "data/cache/mailbox_cache.h"

#include "data/cache/mailbox_cache_changed.h"
#include "ui/workspace/workspace_claim.h"

#include <QPointer>

#include <algorithm>

namespace veltrano {

namespace {

const QString kSaveFailed = QStringLiteral("Offline copy could not be saved");

bool isInboxPath(const QString &path) { return path.compare(QStringLiteral("INBOX"), Qt::CaseInsensitive) == 0; }

} // namespace

WorkspaceOfflineCopy::WorkspaceOfflineCopy(WorkspaceState &workspace, std::shared_ptr<MailboxCache> cache,
                                           MailboxView &view, WorkspaceReading &reading)
    : _workspace(workspace), _view(view), _reading(reading), _cache(std::move(cache))
{
}

// Only stores the text; the status shows at the next redraw.
void WorkspaceOfflineCopy::markUnavailable() { _storageStatus = QStringLiteral("Offline storage unavailable"); }

void WorkspaceOfflineCopy::showStorageStatus(const QString &text)
{
    _storageStatus = text;
    _workspace.redraw();
}

QCoro::Task<bool> WorkspaceOfflineCopy::showFolder(ClientAccount account, QString path, bool includeFolders,
                                                   bool reconcileResume)
{
    if (!_cache)
        co_return false;
    const QPointer<WorkspaceState> self(&_workspace);
    const std::shared_ptr<MailboxCache> cache = _cache;
    // The claim records the workspace, its operation counter, the account and the requested path,
    // so a user action or a change of account or folder during the reads turns the result away.
    const WorkspaceClaim claim{self, _workspace.operationCounter(), account.id(), path};
    const quint64 shownVersion = _view.messagesVersion();
    try {
        QList<MailFolder> savedFolders;
        if (includeFolders || isInboxPath(path)) {
            auto reading = cache->folders(account);
            savedFolders = co_await std::move(reading);
            if (!self)
                co_return false;
        }
        // The inbox is read under the path of the saved folder whose role is inbox; without a
        // saved inbox "INBOX" is read as given.
        QString readPath = path;
        if (isInboxPath(path)) {
            for (const MailFolder &folder : savedFolders) {
                if (folder.role() == QStringLiteral("inbox")) {
                    readPath = folder.path();
                    break;
                }
            }
        }
        auto reading = cache->messages(account, readPath);
        const QList<MailItem> saved = co_await std::move(reading);
        if (!self)
            co_return false;
        // On return to the foreground something newer may have been shown
        // meanwhile.
        if (reconcileResume && (savedFolders.isEmpty() || _view.messagesVersion() != shownVersion))
            co_return false;
        if (!ownsWorkspace(claim))
            co_return false;
        if (includeFolders && !savedFolders.isEmpty())
            _view.setFolders(savedFolders);
        // The view moves to readPath, which may differ from the requested path for the inbox.
        _view.setCurrentFolder(readPath);
        _view.setMessages(MailboxView::keepLoadedBodies(saved, _view.messages()));
        if (reconcileResume) {
            _view.setReachedOldest(false);
            _view.endSelection();
            if (_reading.openedMessage()) {
                const MailboxView::MessageKey opened = MailboxView::messageKey(*_reading.openedMessage());
                const bool listed = std::any_of(saved.begin(), saved.end(), [&](const MailItem &item) {
                    return MailboxView::messageKey(item) == opened;
                });
                // With reconcileResume, an open message that the saved list no longer holds is
                // closed.
                if (!listed)
                    _reading.closeMessage();
            }
        }
        const bool found = !saved.isEmpty() || !savedFolders.isEmpty();
        if (found)
            _view.setShowingSavedCopies(true);
        _workspace.redraw();
        co_return found;
    } catch (...) {
        if (self)
            showStorageStatus(QStringLiteral("Saved mail could not be opened"));
    }
    co_return false;
}

QCoro::Task<void> WorkspaceOfflineCopy::write(CacheWrite write, bool rejectStale)
{
    if (!_cache)
        co_return;
    const QPointer<WorkspaceState> self(&_workspace);
    const std::shared_ptr<MailboxCache> cache = _cache;
    bool failed = false;
    try {
        auto writing = write(*cache);
        co_await std::move(writing);
    } catch (const MailboxCacheChanged &) {
        // MailboxCacheChanged is passed on only when the caller asked for stale writes; any other
        // failure only sets the storage status.
        if (rejectStale)
            throw;
        failed = true;
    } catch (...) {
        failed = true;
    }
    if (failed && self)
        showStorageStatus(kSaveFailed);
}

QCoro::Task<std::optional<MailboxCacheRefresh>> WorkspaceOfflineCopy::captureRefresh(ClientAccount account)
{
    if (!_cache)
        co_return std::nullopt;
    const QPointer<WorkspaceState> self(&_workspace);
    const std::shared_ptr<MailboxCache> cache = _cache;
    try {
        auto capturing = cache->captureRefresh(std::move(account));
        co_return co_await std::move(capturing);
    } catch (...) {
    }
    // A failed capture leaves the refresh without a token, so its result can be shown but is not
    // saved.
    if (self)
        showStorageStatus(kSaveFailed);
    co_return std::nullopt;
}

bool WorkspaceOfflineCopy::isRefreshCurrent(const std::optional<MailboxCacheRefresh> &token) const
{
    // No token counts as current, so a refresh without an offline copy is never stopped here.
    return !token || (_cache && _cache->isRefreshCurrent(*token));
}

QCoro::Task<void> WorkspaceOfflineCopy::saveListing(ClientAccount account, QList<MailFolder> folders, QString path,
                                                    QList<MailItem> page, MailboxCacheRefresh token)
{
    const QPointer<WorkspaceState> self(&_workspace);
    auto savingFolders = write(
        [account, folders, token](MailboxCache &cache) { return cache.saveFolders(account, folders, token); }, true);
    co_await std::move(savingFolders);
    // The workspace is checked between the two writes, so headers are not written after it is
    // gone; a stale folder write has already ended the task.
    if (!self)
        co_return;
    auto savingHeaders = write(
        [account, path, page, token](MailboxCache &cache) { return cache.saveHeaders(account, path, page, token); },
        true);
    co_await std::move(savingHeaders);
}

} // namespace veltrano
