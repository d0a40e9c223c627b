#include "ui/workspace/folder_actions.h"

#include "core/direction_controls.h"
#include "data/cache/mailbox_cache.h"
#include "domain/mail_failure.h"
#include "ui/workspace/account_still_selected.h"

#include <QPointer>

namespace veltrano {

namespace {

const QString kDuplicate = QStringLiteral("A folder with that name already exists.");
const QString kGraph = QStringLiteral("microsoft_graph");

// A folder made without an account: its name is its path.
MailFolder localFolder(const QString &name) { return MailFolder(name, name, QString(), true, std::nullopt); }

bool nameTaken(const QList<MailFolder> &folders, const QString &name, const std::optional<QString> &exceptPath = {})
{
    const QString wanted = name.toLower();
    return std::any_of(folders.begin(), folders.end(), [&](const MailFolder &folder) {
        return folder.path() != exceptPath && folder.name().toLower() == wanted;
    });
}

// Cancelled and blank answers are both empty.
QString trimmedAnswer(const std::optional<QString> &answer) { return answer ? answer->trimmed() : QString(); }

QCoro::Task<void> refreshOf(WorkspaceState &w)
{
    auto refreshing = w.refreshData();
    co_await std::move(refreshing);
}

} // namespace

FolderActions::FolderActions(Inputs inputs) : _in(std::move(inputs)) {}

void FolderActions::returnToInbox()
{
    WorkspaceState &w = _in.workspace;
    w.setCurrentFolder(QString::fromUtf16(WorkspaceState::kInbox));
    w.leaveSelection();
    w.setOpenedMessage(std::nullopt);
    w.setLoadedMessages({}, false);
}

QCoro::Task<void> FolderActions::newFolder()
{
    if (!_in.askFolderName)
        co_return;
    const QPointer<FolderActions> self(this);
    auto asking = _in.askFolderName({.title = QStringLiteral("Create folder"), .confirmLabel = QStringLiteral("Create")});
    const std::optional<QString> answer = co_await std::move(asking);
    const QString name = trimmedAnswer(answer);
    if (!self || name.isEmpty())
        co_return;
    const std::shared_ptr<MessageAccess> access = _in.access;
    auto running = _in.workspace.run([self, access, name]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        WorkspaceState &w = self->workspace();
        if (nameTaken(w.folders(), name))
            throw MailFailure(kDuplicate);
        if (!w.selectedAccount()) {
            QList<MailFolder> folders = w.folders();
            folders.append(localFolder(name));
            w.setFolders(std::move(folders));
            w.redraw();
            co_return;
        }
        auto creating = access->createFolder(*w.selectedAccount(), name);
        co_await std::move(creating);
        if (!self)
            co_return;
        auto refreshing = refreshOf(w);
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
    if (!self || name.isEmpty() || name == folder.name())
        co_return;
    const std::shared_ptr<MessageAccess> access = _in.access;
    auto running = _in.workspace.run([self, access, folder, name]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        WorkspaceState &w = self->workspace();
        if (nameTaken(w.folders(), name, folder.path()))
            throw MailFailure(kDuplicate);
        if (!w.selectedAccount()) {
            QList<MailFolder> folders = w.folders();
            for (MailFolder &kept : folders) {
                if (kept.path() == folder.path())
                    kept = localFolder(name);
            }
            w.setFolders(std::move(folders));
            if (w.currentFolder() == folder.path())
                w.setCurrentFolder(name);
            w.redraw();
        } else {
            const ClientAccount account = *w.selectedAccount();
            auto renaming = access->renameFolder(account, folder.path(), name);
            co_await std::move(renaming);
            if (!self)
                co_return;
            // An IMAP folder's path is its new name; a Graph folder keeps its
            // id.
            if (w.currentFolder() == folder.path() && account.oauthProvider() != kGraph)
                w.setCurrentFolder(name);
            w.leaveSelection();
            w.setOpenedMessage(std::nullopt);
            w.setLoadedMessages({}, false);
            w.redraw();
        }
        auto refreshing = refreshOf(w);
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
        WorkspaceState &w = self->workspace();
        if (!w.selectedAccount()) {
            const QString below = folder.path() + QLatin1Char('/');
            QList<MailFolder> kept;
            for (const MailFolder &other : w.folders()) {
                if (other.path().startsWith(below))
                    throw MailFailure(
                        QStringLiteral("Move or delete every message and subfolder before removing this folder."));
                if (other.path() != folder.path())
                    kept.append(other);
            }
            w.setFolders(std::move(kept));
            if (w.currentFolder() == folder.path())
                self->returnToInbox();
            w.redraw();
            co_return;
        }
        const ClientAccount account = *w.selectedAccount();
        auto deleting = access->deleteEmptyFolder(account, folder.path());
        co_await std::move(deleting);
        if (!self)
            co_return;
        if (w.currentFolder() == folder.path())
            self->returnToInbox();
        w.redraw();
        if (w.currentFolder() == QStringView(WorkspaceState::kInbox))
            w.rememberFolder(account.id(), w.currentFolder());
        auto refreshing = refreshOf(w);
        co_await std::move(refreshing);
    });
    co_await std::move(running);
}

QCoro::Task<void> FolderActions::emptyTrash()
{
    WorkspaceState &w = _in.workspace;
    if (w.busy() || w.showsLocalDrafts() || !w.selectedAccount())
        co_return;
    const auto trash = std::find_if(w.folders().cbegin(), w.folders().cend(), [&](const MailFolder &folder) {
        return folder.path() == w.currentFolder() && folder.role() == QStringLiteral("trash");
    });
    if (trash == w.folders().cend())
        co_return;
    const QPointer<FolderActions> self(this);
    const QString path = trash->path();
    const qint64 unread = trash->unreadCount().value_or(0);
    const ClientAccount account = *w.selectedAccount();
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
        !accountStillSelected(w, account.id()) || w.currentFolder() != path)
        co_return;
    const std::shared_ptr<MessageAccess> access = _in.access;
    auto running = w.run([self, access, account, path, unread]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        WorkspaceState &w = self->workspace();
        auto emptying = access->emptyTrash(account, path);
        co_await std::move(emptying);
        if (!self)
            co_return;
        auto clearing = w.cacheWrite(
            [account, path](MailboxCache &cache) { return cache.saveHeaders(account, path, QList<MailItem>()); });
        co_await std::move(clearing);
        if (!self)
            co_return;
        QSet<WorkspaceState::MessageKey> emptied;
        for (const MailItem &item : w.messages()) {
            if (item.folder() == path)
                emptied.insert(WorkspaceState::messageKey(item));
        }
        w.removeMessages(emptied);
        w.adjustFolderUnread(path, -unread);
        w.setOpenedMessage(std::nullopt);
        w.leaveSelection();
        w.redraw();
        const QList<MailFolder> folders = w.folders();
        auto saving = w.cacheWrite([account, folders](MailboxCache &cache) { return cache.saveFolders(account, folders); });
        co_await std::move(saving);
    });
    co_await std::move(running);
}

} // namespace veltrano
