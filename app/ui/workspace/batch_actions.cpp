// The selection toolbar's actions: one gateway call for all selected shown
// messages (at most 100), then the same list, count and offline-copy
// updates as for one message. A dialog is awaited outside the action
// runner, so after it the batch acts only when nothing else started, the
// same account is selected and every item is still selected and shown.

#include "ui/workspace/mail_window_state.h"

#include "data/cache/mailbox_cache.h"
#include "domain/mail_failure.h"
#include "domain/mailbox_roles.h"

#include <QPointer>

namespace veltrano {

namespace {

// Returns the first folder in list order that has the role and can be selected. It gives nullopt
// when none exists, including when the only folders with the role cannot be selected.
std::optional<QString> selectableWithRole(const QList<MailFolder> &folders, const QString &role)
{
    for (const MailFolder &folder : folders) {
        if (folder.role() == role && folder.selectable())
            return folder.path();
    }
    return std::nullopt;
}

// Copies the folder list when called, so changes after this point do not reach the cache write.
QCoro::Task<void> saveFoldersOf(WorkspaceState &w, ClientAccount account)
{
    const QList<MailFolder> folders = w.folders();
    auto saving = w.cacheWrite([account, folders](MailboxCache &cache) { return cache.saveFolders(account, folders); });
    co_await std::move(saving);
}

} // namespace

// Archive and junk are dropped when they are the current folder, so items are never offered a move
// to where they already are. Trash stays and sets inTrash instead. With no trash folder, nullopt
// never equals the current path, so inTrash is false.
MailWindowState::SelectionFolders MailWindowState::selectionFolders() const
{
    const QList<MailFolder> &folders = _in.workspace.folders();
    const QString &current = _in.workspace.currentFolder();
    SelectionFolders found;
    found.archive = selectableWithRole(folders, QStringLiteral("archive"));
    if (found.archive == current)
        found.archive.reset();
    found.junk = selectableWithRole(folders, QStringLiteral("junk"));
    if (found.junk == current)
        found.junk.reset();
    found.trash = selectableWithRole(folders, QStringLiteral("trash"));
    found.inTrash = found.trash == current;
    return found;
}

// Re-checks after a dialog. Any action started since changes the counter. Every original item must
// still be in the shown selection; extra newly selected items do not fail the check, and an empty
// items list passes.
bool MailWindowState::batchStillHolds(const QString &accountId, int counter, const QList<MailItem> &items) const
{
    const WorkspaceState &w = _in.workspace;
    if (w.busy() || w.operationCounter() != counter || !sameAccount(accountId) || !w.selectionMode())
        return false;
    QSet<WorkspaceState::MessageKey> current;
    for (const MailItem &item : batchItems())
        current.insert(WorkspaceState::messageKey(item));
    return std::all_of(items.begin(), items.end(),
                       [&](const MailItem &item) { return current.contains(WorkspaceState::messageKey(item)); });
}

// No dialog comes first, so there is no still-holds check. The items are read inside the run,
// which means the selection at the moment the runner starts it. A nullopt flag is left unchanged.
QCoro::Task<void> MailWindowState::batchFlag(std::optional<bool> read, std::optional<bool> starred)
{
    WorkspaceState &w = _in.workspace;
    if (!w.selectedAccount())
        co_return;
    const QPointer<MailWindowState> self(this);
    const ClientAccount account = *w.selectedAccount();
    const std::shared_ptr<MessageAccess> access = _in.access;
    // The lambda holds a QPointer to this state and a shared pointer to the access. self is tested
    // after every suspension because the window state may be destroyed meanwhile.
    auto running = w.run([self, account, read, starred, access]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        const QList<MailItem> items = self->batchItems();
        if (items.isEmpty())
            co_return;
        WorkspaceState &w = self->workspace();
        try {
            auto flagging = access->flagMany(account, items, read, starred);
            co_await std::move(flagging);
        } catch (...) {
            // Graph marks one message after another: some may have changed
            // before the failure, which the next refresh shows.
            if (self)
                w.mailRefreshScheduler().request(true);
            throw;
        }
        // Each message is updated in the list and saved to the cache one at a time. self is tested
        // on every pass because each save suspends.
        for (const MailItem &item : items) {
            if (!self)
                co_return;
            const MailItem updated = item.copyWith({.read = read, .starred = starred});
            w.replace(updated);
            auto saving =
                w.cacheWrite([account, updated](MailboxCache &cache) { return cache.saveMessage(account, updated); });
            co_await std::move(saving);
        }
        if (!self)
            co_return;
        auto savingFolders = saveFoldersOf(w, account);
        co_await std::move(savingFolders);
        if (!self)
            co_return;
        // The selection is left only after every save succeeded.
        w.leaveSelection();
        w.redraw();
    });
    co_await std::move(running);
}

QCoro::Task<void> MailWindowState::batchMove(std::optional<QString> role)
{
    WorkspaceState &w = _in.workspace;
    const QList<MailItem> items = batchItems();
    if (w.busy() || items.isEmpty() || !w.selectedAccount())
        co_return;
    const QPointer<MailWindowState> self(this);
    const ClientAccount account = *w.selectedAccount();
    const int counter = w.operationCounter();
    const QList<MailFolder> candidates = moveCandidates(items.first());
    std::optional<QString> destination;
    // With a role, the first candidate holding it is taken. If none has it, destination stays
    // empty and nothing happens.
    if (role) {
        for (const MailFolder &folder : candidates) {
            if (folder.role() == *role) {
                destination = folder.path();
                break;
            }
        }
    } else if (_in.chooseFolder) {
        // For three items the title reads "Move 3 messages to folder".
        auto choosing = _in.chooseFolder(candidates, QStringLiteral("Move %1 messages to folder").arg(items.size()));
        destination = co_await std::move(choosing);
    }
    if (!self || !destination || !batchStillHolds(account.id(), counter, items))
        co_return;
    const QString to = *destination;
    const std::shared_ptr<MessageAccess> access = _in.access;
    auto running = w.run(
        [self, account, items, to, access]() -> QCoro::Task<void> {
            if (!self)
                co_return;
            WorkspaceState &w = self->workspace();
            try {
                auto moving = access->moveMany(account, items, to);
                co_await std::move(moving);
            } catch (const MailSignInUnavailable &) {
                throw MailFailure(QStringLiteral("Nothing was moved. The mail service is temporarily unavailable. "
                                                 "Your messages are still selected; try again in a few minutes."));
            } catch (...) {
                if (self) {
                    w.leaveSelection();
                    w.mailRefreshScheduler().request(true);
                }
                throw;
            }
            if (!self)
                co_return;
            auto settling = self->settleMove(account, items, to);
            co_await std::move(settling);
        },
        {.waitForReadUpdates = false});
    co_await std::move(running);
}

QCoro::Task<void> MailWindowState::batchDeletePermanently()
{
    WorkspaceState &w = _in.workspace;
    const QList<MailItem> items = batchItems();
    if (w.busy() || items.isEmpty() || !w.selectedAccount())
        co_return;
    const QPointer<MailWindowState> self(this);
    const ClientAccount account = *w.selectedAccount();
    const int counter = w.operationCounter();
    // For one item this reads "Delete 1 permanently?" with "This message will be removed…".
    ConfirmRequest request{
        .title = QStringLiteral("Delete %1 permanently?").arg(items.size()),
        .content = (items.size() == 1 ? QStringLiteral("This message") : QStringLiteral("These messages")) +
                   QStringLiteral(" will be removed from the mail provider and cannot be restored from Trash."),
        .cancelLabel = QStringLiteral("Cancel"),
        .confirmLabel = QStringLiteral("Delete permanently"),
    };
    auto asking = _in.confirms.confirm(std::move(request), nullptr);
    const std::optional<bool> answer = co_await std::move(asking);
    // answer != true stops on both a refusal and a dismissed dialog (nullopt).
    if (!self || answer != true || !batchStillHolds(account.id(), counter, items))
        co_return;
    const std::shared_ptr<MessageAccess> access = _in.access;
    auto running = w.run([self, account, items, access]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        WorkspaceState &w = self->workspace();
        try {
            auto deleting = access->deletePermanentlyMany(account, items);
            co_await std::move(deleting);
        } catch (...) {
            if (self)
                w.leaveSelection();
            throw;
        }
        if (!self)
            co_return;
        auto settling = self->settleDelete(account, items);
        co_await std::move(settling);
    });
    co_await std::move(running);
}

} // namespace veltrano
