/*
 * Each action has two stages: a dialog outside the runner collects a name or a yes, and only a
 * live, non-empty answer hands a coroutine to WorkspaceState::run. Inside that coroutine the
 * duplicate check runs against the folder list as it stands at that moment. The server call, or
 * the in-memory list change when no account is selected, follows, and most paths end by listing
 * again through MailboxRefresh::refreshData. The pieces are reached through the QPointer-guarded
 * self rather than captured references. returnToInbox is the shared fallback when the shown folder
 * disappears.
 */
#include "ui/workspace/folder_actions.h"

#include "core/direction_controls.h"
#include "data/cache/mailbox_cache.h"
#include "domain/mail_failure.h"
#include "ui/workspace/account_still_selected.h"

#include <QPointer>

namespace veltrano {

namespace {

// Thrown as a MailFailure inside the run, so the action ends before any server call or list
// change.
const QString kDuplicate = QStringLiteral("A folder with that name already exists.");
// Compared with the account's oauthProvider to tell a Graph account, whose folders keep their path
// on rename.
const QString kGraph = QStringLiteral("microsoft_graph");

// A folder made without an account: its name is its path.
MailFolder localFolder(const QString &name) { return MailFolder(name, name, QString(), true, std::nullopt); }

// Both sides are lowercased, so "work" collides with "Work". exceptPath lets a rename skip the
// folder's own entry. With the default empty exceptPath every folder's path differs from it, so
// every folder counts.
bool nameTaken(const QList<MailFolder> &folders, const QString &name, const std::optional<QString> &exceptPath = {})
{
    const QString wanted = name.toLower();
    return std::any_of(folders.begin(), folders.end(), [&](const MailFolder &folder) {
        return folder.path() != exceptPath && folder.name().toLower() == wanted;
    });
}

// Cancelled and blank answers are both empty.
QString trimmedAnswer(const std::optional<QString> &answer) { return answer ? answer->trimmed() : QString(); }

} // namespace

FolderActions::FolderActions(Inputs inputs) : _in(std::move(inputs)) {}

// Clears the selection, the opened message and the loaded page after switching, so nothing from
// the removed folder stays on screen.
void FolderActions::returnToInbox()
{
    _in.view.setCurrentFolder(QString::fromUtf16(WorkspaceState::kInbox));
    _in.view.endSelection();
    _in.reading.setOpenedMessage(std::nullopt);
    _in.view.setLoadedMessages({}, false);
}

QCoro::Task<void> FolderActions::newFolder()
{
    // Without a namer there is no way to ask for a name, so nothing happens.
    if (!_in.askFolderName)
        co_return;
    const QPointer<FolderActions> self(this);
    auto asking = _in.askFolderName({.title = QStringLiteral("Create folder"), .confirmLabel = QStringLiteral("Create")});
    const std::optional<QString> answer = co_await std::move(asking);
    const QString name = trimmedAnswer(answer);
    // Cancelled, closed and whitespace-only answers all arrive here as empty. self is checked
    // because the object may be gone once the dialog returns.
    if (!self || name.isEmpty())
        co_return;
    // Copied into the action as a shared_ptr, so the server call keeps its access object even if
    // self is destroyed meanwhile.
    const std::shared_ptr<MessageAccess> access = _in.access;
    auto running = _in.workspace.run([self, access, name]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        WorkspaceState &w = self->_in.workspace;
        MailboxView &view = self->_in.view;
        WorkspaceAccounts &accounts = self->_in.accounts;
        MailboxRefresh &mailboxRefresh = self->_in.mailboxRefresh;
        // Checked inside the run against the list as it is now, not as it was when the dialog
        // opened.
        if (nameTaken(view.folders(), name))
            throw MailFailure(kDuplicate);
        // Without an account the new folder exists only in the in-memory list, and this branch
        // returns before any refresh.
        if (!accounts.selected()) {
            QList<MailFolder> folders = view.folders();
            folders.append(localFolder(name));
            view.setFolders(std::move(folders));
            w.redraw();
            co_return;
        }
        // With an account the view is not changed directly: the refresh below brings the new
        // folder into the list.
        auto creating = access->createFolder(*accounts.selected(), name);
        co_await std::move(creating);
        if (!self)
            co_return;
        auto refreshing = mailboxRefresh.refreshData();
        co_await std::move(refreshing);
    });
    co_await std::move(running);
}

QCoro::Task<void> FolderActions::renameFolder(MailFolder folder)
{
    if (!_in.askFolderName)
        co_return;
    const QPointer<FolderActions> self(this);
    auto asking = _in.askFolderName({.title = QStringLiteral("Rename folder"),
                                     .confirmLabel = QStringLiteral("Rename"),
                                     .text = folder.name(),
                                     .maxLength = 255});
    const std::optional<QString> answer = co_await std::move(asking);
    const QString name = trimmedAnswer(answer);
    // Only an exact match with the old name stops here. "Work" renamed to "WORK" goes on, and
    // nameTaken ignores the folder's own path, so it is not a duplicate of itself.
    if (!self || name.isEmpty() || name == folder.name())
        co_return;
    const std::shared_ptr<MessageAccess> access = _in.access;
    auto running = _in.workspace.run([self, access, folder, name]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        WorkspaceState &w = self->_in.workspace;
        MailboxView &view = self->_in.view;
        WorkspaceAccounts &accounts = self->_in.accounts;
        WorkspaceReading &reading = self->_in.reading;
        MailboxRefresh &mailboxRefresh = self->_in.mailboxRefresh;
        if (nameTaken(view.folders(), name, folder.path()))
            throw MailFailure(kDuplicate);
        if (!accounts.selected()) {
            QList<MailFolder> folders = view.folders();
            // The entry becomes a local folder whose path is the new name, so a view showing the
            // old path is moved to the new one below.
            for (MailFolder &kept : folders) {
                if (kept.path() == folder.path())
                    kept = localFolder(name);
            }
            view.setFolders(std::move(folders));
            if (view.currentFolder() == folder.path())
                view.setCurrentFolder(name);
            w.redraw();
        } else {
            const ClientAccount account = *accounts.selected();
            auto renaming = access->renameFolder(account, folder.path(), name);
            co_await std::move(renaming);
            if (!self)
                co_return;
            // An IMAP folder's path is its new name; a Graph folder keeps its
            // id.
            if (view.currentFolder() == folder.path() && account.oauthProvider() != kGraph)
                view.setCurrentFolder(name);
            // The selection, opened message and loaded page belong to the folder as it was before
            // the rename, so they are dropped before the list is fetched again.
            view.endSelection();
            reading.setOpenedMessage(std::nullopt);
            view.setLoadedMessages({}, false);
            w.redraw();
        }
        // Both branches reach this refresh, including the local rename; create and delete without
        // an account return earlier.
        auto refreshing = mailboxRefresh.refreshData();
        co_await std::move(refreshing);
    });
    co_await std::move(running);
}

QCoro::Task<void> FolderActions::deleteEmptyFolder(MailFolder folder)
{
    const QPointer<FolderActions> self(this);
    ConfirmRequest request{
        .title = QStringLiteral("Delete empty folder?"),
        .content = QStringLiteral("Remove \u201C") + isolatedText(folder.name()) +
                   QStringLiteral("\u201D from this mailbox? Veltrano will check for messages and subfolders first. "
                                  "Do not continue if a mail rule may deliver to this folder now."),
        .cancelLabel = QStringLiteral("Cancel"),
        .confirmLabel = QStringLiteral("Delete folder"),
    };
    auto asking = _in.confirms.confirm(std::move(request), nullptr);
    const std::optional<bool> answer = co_await std::move(asking);
    if (!self || answer != true)
        co_return;
    const std::shared_ptr<MessageAccess> access = _in.access;
    auto running = _in.workspace.run([self, access, folder]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        WorkspaceState &w = self->_in.workspace;
        MailboxView &view = self->_in.view;
        WorkspaceAccounts &accounts = self->_in.accounts;
        MailboxRefresh &mailboxRefresh = self->_in.mailboxRefresh;
        // Without an account a folder counts as non-empty only when another path starts with its
        // path plus '/'. Deleting "Work" with "Work/2024" present throws, while "Workshop" does
        // not match.
        if (!accounts.selected()) {
            const QString below = folder.path() + QLatin1Char('/');
            QList<MailFolder> kept;
            for (const MailFolder &other : view.folders()) {
                // The throw comes before setFolders, so a refused delete leaves the list
                // untouched.
                if (other.path().startsWith(below))
                    throw MailFailure(
                        QStringLiteral("Move or delete every message and subfolder before removing this folder."));
                if (other.path() != folder.path())
                    kept.append(other);
            }
            view.setFolders(std::move(kept));
            if (view.currentFolder() == folder.path())
                self->returnToInbox();
            w.redraw();
            co_return;
        }
        const ClientAccount account = *accounts.selected();
        // With an account no local emptiness check is made; the call decides.
        auto deleting = access->deleteEmptyFolder(account, folder.path());
        co_await std::move(deleting);
        if (!self)
            co_return;
        if (view.currentFolder() == folder.path())
            self->returnToInbox();
        w.redraw();
        // When the view now shows the inbox, whether it already did or just fell back to it, that
        // folder is recorded for this account.
        if (view.currentFolder() == QStringView(WorkspaceState::kInbox))
            accounts.rememberFolder(account.id(), view.currentFolder());
        auto refreshing = mailboxRefresh.refreshData();
        co_await std::move(refreshing);
    });
    co_await std::move(running);
}

QCoro::Task<void> FolderActions::emptyTrash()
{
    WorkspaceState &w = _in.workspace;
    const MailboxView &view = _in.view;
    // A busy workspace, the local drafts view or a missing account ends the action before any
    // dialog.
    if (w.busy() || view.showsLocalDrafts() || !_in.accounts.selected())
        co_return;
    // Acts only when the shown folder is listed with role "trash". Any other folder, or one
    // missing from the list, returns silently.
    const auto trash = std::find_if(
        view.folders().cbegin(), view.folders().cend(), [&](const MailFolder &folder) {
            return folder.path() == view.currentFolder() && folder.role() == QStringLiteral("trash");
        });
    if (trash == view.folders().cend())
        co_return;
    const QPointer<FolderActions> self(this);
    // Copied before the dialog because the folder list may change while it is open, and the
    // iterator must not be used after the wait.
    const QString path = trash->path();
    // An unknown unread count counts as 0. With 5 unread, adjustFolderUnread later receives -5.
    const qint64 unread = trash->unreadCount().value_or(0);
    const ClientAccount account = *_in.accounts.selected();
    // Recorded so that any operation started while the dialog was open makes the counter differ
    // and drops the answer.
    const int counter = w.operationCounter();
    ConfirmRequest request{
        .title = QStringLiteral("Empty Trash?"),
        .content = QStringLiteral(
            "Every message in Trash will be permanently removed from the mail provider and cannot be restored."),
        .cancelLabel = QStringLiteral("Cancel"),
        .confirmLabel = QStringLiteral("Empty Trash"),
    };
    auto asking = _in.confirms.confirm(std::move(request), nullptr);
    const std::optional<bool> answer = co_await std::move(asking);
    // Whatever started or changed while the dialog was open cancels it.
    if (!self || answer != true || w.busy() || w.operationCounter() != counter ||
        !accountStillSelected(_in.accounts, account.id()) || view.currentFolder() != path)
        co_return;
    const std::shared_ptr<MessageAccess> access = _in.access;
    auto running = w.run([self, access, account, path, unread]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        WorkspaceState &w = self->_in.workspace;
        MailboxView &view = self->_in.view;
        WorkspaceReading &reading = self->_in.reading;
        WorkspaceOfflineCopy &offlineCopy = self->_in.offlineCopy;
        InboxObservation &inbox = self->_in.inbox;
        auto emptying = access->emptyTrash(account, path);
        co_await std::move(emptying);
        if (!self)
            co_return;
        // Saves an empty header list for the trash path in the offline copy, but only after the
        // server emptied it, so a failed call leaves the cache as it was.
        auto clearing = offlineCopy.write(
            [account, path](MailboxCache &cache) { return cache.saveHeaders(account, path, QList<MailItem>()); });
        co_await std::move(clearing);
        if (!self)
            co_return;
        // Only loaded messages filed under the trash path are removed from the view; any others
        // stay.
        QSet<WorkspaceState::MessageKey> emptied;
        for (const MailItem &item : view.messages()) {
            if (item.folder() == path)
                emptied.insert(MailboxView::messageKey(item));
        }
        view.removeMessages(emptied);
        inbox.adjustFolderUnread(path, -unread);
        reading.setOpenedMessage(std::nullopt);
        view.endSelection();
        w.redraw();
        // The folder list is read after the unread adjustment, so the saved copy carries the
        // lowered count.
        const QList<MailFolder> folders = view.folders();
        auto saving = offlineCopy.write(
            [account, folders](MailboxCache &cache) { return cache.saveFolders(account, folders); });
        co_await std::move(saving);
    });
    co_await std::move(running);
}

} // namespace veltrano
