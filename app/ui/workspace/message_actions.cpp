// The single-message actions: the mailbox changes first, through the
// message access; only then the loaded list, the unread counts, the open
// message and the offline copy follow. A failure leaves the list as it was.

#include "ui/workspace/mail_window_state.h"

#include "data/cache/mailbox_cache.h"
#include "domain/mail_failure.h"
#include "domain/mailbox_roles.h"

#include <QPointer>

namespace veltrano {

namespace {

// The messages leave the offline copy once the server let them go; a failed
// write only sets the storage status.
QCoro::Task<void> forgetSaved(WorkspaceState &w, ClientAccount account, QList<MailItem> items)
{
    for (const MailItem &item : items) {
        auto forgetting =
            w.cacheWrite([account, item](MailboxCache &cache) { return cache.forgetMessage(account, item); });
        co_await std::move(forgetting);
    }
}

} // namespace

QList<MailFolder> MailWindowState::moveCandidates(const MailItem &item) const
{
    QList<MailFolder> candidates;
    for (const MailFolder &folder : visibleMailboxFolders(_in.workspace.folders())) {
        if (folder.selectable() && folder.path() != item.folder())
            candidates.append(folder);
    }
    return candidates;
}

QCoro::Task<void> MailWindowState::move(MailItem item, std::optional<QString> target)
{
    WorkspaceState &w = _in.workspace;
    if (w.busy())
        co_return;
    const QPointer<MailWindowState> self(this);
    std::optional<QString> destination = std::move(target);
    if (!destination) {
        if (!_in.chooseFolder)
            co_return;
        auto choosing = _in.chooseFolder(moveCandidates(item), QStringLiteral("Move to folder"));
        destination = co_await std::move(choosing);
        if (!self || !destination)
            co_return;
    }
    if (!w.selectedAccount())
        co_return;
    const ClientAccount account = *w.selectedAccount();
    const QString to = *destination;
    const std::shared_ptr<MessageAccess> access = _in.access;
    auto running = w.run(
        [self, account, item, to, access]() -> QCoro::Task<void> {
            if (!self)
                co_return;
            WorkspaceState &w = self->workspace();
            try {
                auto moving = access->move(account, item, to);
                co_await std::move(moving);
            } catch (const MailSignInUnavailable &) {
                throw MailFailure(QStringLiteral("Nothing was moved. The mail service is temporarily unavailable. "
                                                 "Try again in a few minutes."));
            } catch (...) {
                // Where the message really is shows after the next refresh.
                if (self)
                    w.mailRefreshScheduler().request(true);
                throw;
            }
            if (!self)
                co_return;
            auto settling = self->settleMove(account, {item}, to);
            co_await std::move(settling);
        },
        {.waitForReadUpdates = false});
    co_await std::move(running);
}

QCoro::Task<void> MailWindowState::settleMove(ClientAccount account, QList<MailItem> items, QString destination)
{
    const QPointer<MailWindowState> self(this);
    WorkspaceState &w = _in.workspace;
    auto forgetting = forgetSaved(w, account, items);
    co_await std::move(forgetting);
    if (!self)
        co_return;
    showMovedItems(items, destination);
    const QList<MailFolder> folders = w.folders();
    auto saving = w.cacheWrite([account, folders](MailboxCache &cache) { return cache.saveFolders(account, folders); });
    co_await std::move(saving);
}

QCoro::Task<void> MailWindowState::settleDelete(ClientAccount account, QList<MailItem> items)
{
    const QPointer<MailWindowState> self(this);
    WorkspaceState &w = _in.workspace;
    auto forgetting = forgetSaved(w, account, items);
    co_await std::move(forgetting);
    if (!self)
        co_return;
    QSet<WorkspaceState::MessageKey> keys;
    for (const MailItem &item : items)
        keys.insert(WorkspaceState::messageKey(item));
    w.removeMessages(keys);
    w.leaveSelection();
    w.setOpenedMessage(std::nullopt);
    w.redraw();
}

void MailWindowState::showMovedItems(const QList<MailItem> &items, const QString &destination)
{
    if (items.isEmpty())
        return;
    WorkspaceState &w = _in.workspace;
    QSet<WorkspaceState::MessageKey> keys;
    qint64 unread = 0;
    for (const MailItem &item : items) {
        keys.insert(WorkspaceState::messageKey(item));
        unread += item.read() ? 0 : 1;
    }
    w.removeMessages(keys);
    w.adjustFolderUnread(items.first().folder(), -unread);
    w.adjustFolderUnread(destination, unread);
    w.setOpenedMessage(std::nullopt);
    w.leaveSelection();
    w.redraw();
}

QCoro::Task<void> MailWindowState::deletePermanently(MailItem item)
{
    const QPointer<MailWindowState> self(this);
    ConfirmRequest request{
        .title = QStringLiteral("Delete permanently?"),
        .content = QStringLiteral("This message will be removed from the mail provider and cannot be restored "
                                  "from Trash."),
        .cancelLabel = QStringLiteral("Cancel"),
        .confirmLabel = QStringLiteral("Delete permanently"),
    };
    auto asking = _in.confirms.confirm(std::move(request), nullptr);
    const std::optional<bool> answer = co_await std::move(asking);
    if (!self || answer != true)
        co_return;
    WorkspaceState &w = _in.workspace;
    if (!w.selectedAccount())
        co_return;
    const ClientAccount account = *w.selectedAccount();
    const std::shared_ptr<MessageAccess> access = _in.access;
    auto running = w.run([self, account, item, access]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        auto deleting = access->deletePermanently(account, item);
        co_await std::move(deleting);
        if (!self)
            co_return;
        auto settling = self->settleDelete(account, {item});
        co_await std::move(settling);
    });
    co_await std::move(running);
}

QCoro::Task<void> MailWindowState::flag(MailItem item, std::optional<bool> read, std::optional<bool> starred)
{
    WorkspaceState &w = _in.workspace;
    if (!w.selectedAccount())
        co_return;
    const QPointer<MailWindowState> self(this);
    const ClientAccount account = *w.selectedAccount();
    const std::shared_ptr<MessageAccess> access = _in.access;
    auto running = w.run([self, account, item, read, starred, access]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        WorkspaceState &w = self->workspace();
        auto flagging = access->flag(account, item, read, starred);
        co_await std::move(flagging);
        if (!self)
            co_return;
        const MailItem updated = item.copyWith({.read = read, .starred = starred});
        w.replace(updated);
        const QList<MailFolder> folders = w.folders();
        auto saving = w.cacheWrite([account, updated, folders](MailboxCache &cache) -> QCoro::Task<void> {
            auto message = cache.saveMessage(account, updated);
            co_await std::move(message);
            auto list = cache.saveFolders(account, folders);
            co_await std::move(list);
        });
        co_await std::move(saving);
    });
    co_await std::move(running);
}

} // namespace veltrano
