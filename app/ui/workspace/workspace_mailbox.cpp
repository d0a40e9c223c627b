// How the workspace fills its folder and message lists: the offline copy at
// once, then the server, written back to the offline copy. A refresh shows
// its result only while it still owns the workspace (the workspace exists,
// no user action started since — the operation counter —, the same account
// and folder are shown) and its refresh token is current (no other write
// changed the account's offline copy meanwhile); otherwise it ends quietly.

#include "sync/provider_drafts/draft_state.h"
#include "ui/workspace/workspace_state.h"

#include "data/cache/mailbox_cache.h"
#include "data/drafts/sqlite_draft_repository.h"
#include "data/settings/client_store.h"

#include "core/json.h"
#include "data/cache/mailbox_cache_changed.h"
#include "domain/mail_failure.h"
#include "domain/mailbox_roles.h"

#include <QPointer>

#include <algorithm>

namespace veltrano {

namespace {

// Storage status left when a refresh token cannot be captured or a write to the offline copy fails
// without being handed back to the caller.
const QString kSaveFailed = QStringLiteral("Offline copy could not be saved");

// The comparison ignores case, so "inbox" and "Inbox" count as the inbox path as well as "INBOX".
bool isInboxPath(const QString &path) { return path.compare(QStringLiteral("INBOX"), Qt::CaseInsensitive) == 0; }

// The folder to list: the current one while it is visible and selectable,
// else the first inbox of the whole list, else the first visible selectable
// folder.
QString chooseFolder(const QList<MailFolder> &fetched, const QString &current)
{
    const QList<MailFolder> visible = visibleMailboxFolders(fetched);
    for (const MailFolder &folder : visible) {
        if (folder.path() == current && folder.selectable())
            return current;
    }
    // This search runs over the whole fetched list, not just the visible folders, so an inbox that
    // visibleMailboxFolders leaves out can still be chosen over a visible folder.
    for (const MailFolder &folder : fetched) {
        if (folder.role() == QStringLiteral("inbox"))
            return folder.path();
    }
    for (const MailFolder &folder : visible) {
        if (folder.selectable())
            return folder.path();
    }
    // Nothing in refreshData catches this, so a server list with no selectable folder ends the
    // refresh with this failure.
    throw MailFailure(QStringLiteral("No selectable folders were returned."));
}

} // namespace

QCoro::Task<void> WorkspaceState::refreshData()
{
    const QPointer<WorkspaceState> self(this);
    // The local drafts view never reaches the server; it only reloads the drafts stored on this
    // device.
    if (showsLocalDrafts()) {
        auto loading = loadDrafts();
        co_await std::move(loading);
        co_return;
    }
    if (!_selectedAccount) {
        setMessages({});
        Q_EMIT changed();
        co_return;
    }
    const ClientAccount account = *_selectedAccount;
    // Every user action moves the operation counter, so comparing against this snapshot after each
    // wait tells whether the user has since done something else.
    const int counter = _operationCounter;
    // Saved headers are shown first only when the list is empty; a list already on screen stays
    // until the server answers.
    if (_messages.isEmpty()) {
        auto showing = showCachedFolder(account, _currentFolder, true);
        co_await std::move(showing);
    }
    if (!self || _operationCounter != counter || !_selectedAccount || _selectedAccount->id() != account.id())
        co_return;
    // The folder is read only after the saved copy was shown, because that step may replace
    // "INBOX" with the saved inbox's real path.
    const QString folder = _currentFolder;
    std::optional<MailboxCacheRefresh> token;
    // The lambda captures the token by reference, so checks made after the capture also require
    // that no other write has touched the account's offline copy; a missing token always passes.
    const auto owns = [&] {
        return self && _operationCounter == counter && _selectedAccount && _selectedAccount->id() == account.id() &&
               _currentFolder == folder && isMailboxRefreshCurrent(token);
    };
    // The token is taken before either server call, so a write to the account's offline copy
    // during the fetch makes the result stale.
    auto capturing = captureMailboxRefresh(account);
    token = co_await std::move(capturing);
    if (!owns())
        co_return;

    const std::shared_ptr<MailAccess> access = gateway();
    auto listing = access->folders(account);
    const QList<MailFolder> fetched = co_await std::move(listing);
    if (!owns())
        co_return;
    // When the shown folder is the server's drafts folder, the workspace switches to the local
    // drafts view instead of listing it, and nothing is written to the offline copy.
    for (const MailFolder &candidate : fetched) {
        if (candidate.role() == QStringLiteral("drafts") && candidate.path() == folder) {
            _folders = fetched;
            _currentFolder = QString::fromUtf16(kDraftsView);
            setMessages({});
            _reachedOldest = false;
            _openedMessage.reset();
            _showingSavedCopies = false;
            Q_EMIT changed();
            auto loading = loadDrafts();
            co_await std::move(loading);
            co_return;
        }
    }
    const QString chosen = chooseFolder(fetched, folder);
    auto paging = access->messages(account, chosen);
    const QList<MailItem> page = co_await std::move(paging);
    if (!owns())
        co_return;
    // Without a token (no offline copy, or the capture failed) the page is shown but not saved.
    try {
        if (token) {
            auto saving = saveListing(account, fetched, chosen, page, *token);
            co_await std::move(saving);
        }
    } catch (const MailboxCacheChanged &) {
        // Another write came first: this result is older than what the
        // offline copy holds now.
        co_return;
    }
    // Saving waited, so ownership is checked again before anything is shown.
    if (!owns())
        co_return;
    rememberFolder(account.id(), chosen);
    _folders = fetched;
    _currentFolder = chosen;
    // Bodies already downloaded for messages that are still listed are carried over, so the
    // refresh does not drop them.
    setMessages(keepLoadedBodies(page, _messages));
    _reachedOldest = false;
    endSelection();
    _openedMessage.reset();
    _showingSavedCopies = false;
    Q_EMIT changed();
}

QCoro::Task<void> WorkspaceState::saveListing(ClientAccount account, QList<MailFolder> folders, QString path,
                                              QList<MailItem> page, MailboxCacheRefresh token)
{
    // Folders are written before headers, and both pass rejectStale, so a stale token reaches the
    // caller as MailboxCacheChanged instead of only setting the storage status.
    auto savingFolders = cacheWrite(
        [account, folders, token](MailboxCache &cache) { return cache.saveFolders(account, folders, token); }, true);
    co_await std::move(savingFolders);
    auto savingHeaders = cacheWrite(
        [account, path, page, token](MailboxCache &cache) { return cache.saveHeaders(account, path, page, token); },
        true);
    co_await std::move(savingHeaders);
}

QCoro::Task<bool> WorkspaceState::showCachedFolder(ClientAccount account, QString path, bool includeFolders,
                                                   bool reconcileResume)
{
    if (!_in.cache)
        co_return false;
    const QPointer<WorkspaceState> self(this);
    const std::shared_ptr<MailboxCache> cache = _in.cache;
    const int counter = _operationCounter;
    // Used only with reconcileResume: a change of this version during the reads means something
    // newer was shown, and the saved copy is dropped.
    const quint64 shownVersion = _messagesVersion;
    try {
        QList<MailFolder> savedFolders;
        // Folders are also read for the inbox, because the inbox's saved path is found by its role
        // in the saved folder list.
        if (includeFolders || isInboxPath(path)) {
            auto reading = cache->folders(account);
            savedFolders = co_await std::move(reading);
            if (!self)
                co_return false;
        }
        QString readPath = path;
        // For example, a request for "INBOX" with a saved folder "Inbox" whose role is inbox reads
        // the headers of "Inbox".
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
        if (reconcileResume && (savedFolders.isEmpty() || _messagesVersion != shownVersion))
            co_return false;
        // The current folder is compared with the requested path, not with readPath, since the
        // workspace has not yet been switched to readPath.
        if (!_selectedAccount || _selectedAccount->id() != account.id() || _operationCounter != counter ||
            _currentFolder != path)
            co_return false;
        if (includeFolders && !savedFolders.isEmpty())
            _folders = savedFolders;
        _currentFolder = readPath;
        setMessages(keepLoadedBodies(saved, _messages));
        if (reconcileResume) {
            _reachedOldest = false;
            endSelection();
            if (_openedMessage) {
                const MessageKey opened = messageKey(*_openedMessage);
                const bool listed = std::any_of(saved.begin(), saved.end(),
                                                [&](const MailItem &item) { return messageKey(item) == opened; });
                if (!listed)
                    _openedMessage.reset();
            }
        }
        // A saved folder list alone counts as found, even when the folder has no saved headers.
        const bool found = !saved.isEmpty() || !savedFolders.isEmpty();
        if (found)
            _showingSavedCopies = true;
        Q_EMIT changed();
        co_return found;
    } catch (...) {
        if (self) {
            _storageStatus = QStringLiteral("Saved mail could not be opened");
            Q_EMIT changed();
        }
    }
    co_return false;
}

QCoro::Task<void> WorkspaceState::cacheWrite(CacheWrite write, bool rejectStale)
{
    if (!_in.cache)
        co_return;
    const QPointer<WorkspaceState> self(this);
    const std::shared_ptr<MailboxCache> cache = _in.cache;
    bool failed = false;
    try {
        auto writing = write(*cache);
        co_await std::move(writing);
    } catch (const MailboxCacheChanged &) {
        // A stale write goes back to the caller only when it asked for that; otherwise it counts
        // as a plain failure.
        if (rejectStale)
            throw;
        failed = true;
    } catch (...) {
        failed = true;
    }
    if (failed && self) {
        _storageStatus = kSaveFailed;
        Q_EMIT changed();
    }
}

QCoro::Task<std::optional<MailboxCacheRefresh>> WorkspaceState::captureMailboxRefresh(ClientAccount account)
{
    if (!_in.cache)
        co_return std::nullopt;
    const QPointer<WorkspaceState> self(this);
    const std::shared_ptr<MailboxCache> cache = _in.cache;
    try {
        auto capturing = cache->captureRefresh(std::move(account));
        co_return co_await std::move(capturing);
    } catch (...) {
    }
    // Reaching here means the capture failed; the refresh then goes on without a token and its
    // result is shown but never saved.
    if (self) {
        _storageStatus = kSaveFailed;
        Q_EMIT changed();
    }
    co_return std::nullopt;
}

bool WorkspaceState::isMailboxRefreshCurrent(const std::optional<MailboxCacheRefresh> &token) const
{
    // No token counts as current, so a refresh without an offline copy is never turned away here.
    return !token || (_in.cache && _in.cache->isRefreshCurrent(*token));
}

QList<MailItem> WorkspaceState::keepLoadedBodies(const QList<MailItem> &fresh, const QList<MailItem> &previous)
{
    QHash<MessageKey, const MailItem *> loaded;
    for (const MailItem &item : previous) {
        if (item.bodyLoaded())
            loaded.insert(messageKey(item), &item);
    }
    QList<MailItem> kept;
    kept.reserve(fresh.size());
    for (const MailItem &item : fresh) {
        // A fresh item that already has its body wins; otherwise the previous item's loaded body,
        // formatted body and attachments are copied onto the new headers.
        const MailItem *old = item.bodyLoaded() ? nullptr : loaded.value(messageKey(item));
        if (!old) {
            kept.append(item);
            continue;
        }
        MailItem::Changes changes;
        changes.body = old->body();
        changes.formattedBody = old->formattedBody();
        changes.attachments = old->attachments();
        changes.attachmentsTruncated = old->attachmentsTruncated();
        changes.bodyLoaded = true;
        // With the body given, an absent formatted body stays absent.
        kept.append(item.copyWith(changes));
    }
    return kept;
}

void WorkspaceState::replace(const MailItem &item)
{
    const MessageKey key = messageKey(item);
    for (const MailItem &loaded : std::as_const(_messages)) {
        if (messageKey(loaded) == key) {
            // The folder's unread count moves only when the read state changes: an item turning
            // read lowers it by one, turning unread raises it by one.
            if (_selectedAccount && loaded.read() != item.read())
                adjustFolderUnread(item.folder(), item.read() ? -1 : 1);
            break;
        }
    }
    QList<MailItem> messages = _messages;
    for (MailItem &loaded : messages) {
        if (messageKey(loaded) == key)
            loaded = item;
    }
    setMessages(std::move(messages));
    if (_openedMessage && messageKey(*_openedMessage) == key)
        _openedMessage = item;
    Q_EMIT changed();
}

void WorkspaceState::adjustFolderUnread(const QString &path, qint64 delta)
{
    if (delta == 0)
        return;
    for (MailFolder &folder : _folders) {
        // Folders without an unread count stay as they are, and the count never drops below zero:
        // 0 with a delta of -1 stays 0.
        if (folder.path() == path && folder.unreadCount())
            folder = folder.withUnreadCount(std::max<qint64>(0, *folder.unreadCount() + delta));
    }
}

QCoro::Task<void> WorkspaceState::loadDrafts()
{
    const QPointer<WorkspaceState> self(this);
    auto listing = _in.drafts.listDrafts();
    const QList<Draft> all = co_await std::move(listing);
    if (!self)
        co_return;
    // Drafts belong to the account when their id starts with "<account id>--" ("demo--" without an
    // account) or their mailbox is the account's draft mailbox; completed drafts are left out.
    const QString prefix = (_selectedAccount ? _selectedAccount->id() : QStringLiteral("demo")) + QStringLiteral("--");
    QList<Draft> kept;
    for (const Draft &draft : all) {
        const bool ours = draft.id().startsWith(prefix) ||
                          (_selectedAccount && draft.mailbox() && *draft.mailbox() == _selectedAccount->draftMailbox());
        if (!ours)
            continue;
        if (draftCompleted(_in.store, draft.id()))
            continue;
        kept.append(draft);
    }
    _drafts = kept;
    Q_EMIT changed();
}

QCoro::Task<void> WorkspaceState::loadDraftCountSafely()
{
    const QPointer<WorkspaceState> self(this);
    try {
        auto loading = loadDrafts();
        co_await std::move(loading);
    } catch (...) {
        // A banner already shown is kept, so an earlier error is not overwritten by this one.
        if (self && !_errorBanner) {
            _errorBanner = QStringLiteral("Drafts could not be opened on this device.");
            Q_EMIT changed();
        }
    }
}

} // namespace veltrano
