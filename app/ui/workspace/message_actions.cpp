/*
 * Carries out moves, permanent deletes and read or starred changes, either on one message or on
 * the shown selection. Each public entry point passes a Reach to moveItems, deleteItems or
 * flagItems. Those functions settle the destination or the confirmation first, re-check with
 * stillHolds, then hand WorkspaceState::run a coroutine. That coroutine calls MessageAccess and,
 * only on success, updates the offline copy, the loaded list, the unread counts and the reading
 * pane. The object keeps nothing beyond Inputs, and after every wait a QPointer check decides
 * whether any of those references may still be touched.
 */
#include "ui/workspace/message_actions.h"

#include "data/cache/mailbox_cache.h"
#include "domain/mail_failure.h"
#include "domain/mailbox_roles.h"
#include "ui/workspace/account_still_selected.h"

#include <QPointer>

#include <algorithm>

namespace veltrano {

namespace {

// The text for one message when sign-in is unavailable; a selection uses the next constant,
// because on that path its selection stays on.
const QString kNothingMoved =
    QStringLiteral("Nothing was moved. The mail service is temporarily unavailable. Try again in a few minutes.");
const QString kNothingMovedStillSelected =
    QStringLiteral("Nothing was moved. The mail service is temporarily unavailable. Your messages are still "
                   "selected; try again in a few minutes.");

// Only the first folder with the role counts, and it must also be selectable, unlike
// firstWithRole. With no match the caller sees nullopt and offers nothing.
std::optional<QString> selectableWithRole(const QList<MailFolder> &folders, const QString &role)
{
    for (const MailFolder &folder : folders) {
        if (folder.role() == role && folder.selectable())
            return folder.path();
    }
    return std::nullopt;
}

// The folder list is copied before the write, so the lambda keeps a snapshot even if the view's
// folders change while the write waits.
QCoro::Task<void> saveFoldersOf(const MailboxView &view, WorkspaceOfflineCopy &offlineCopy, ClientAccount account)
{
    const QList<MailFolder> folders = view.folders();
    auto saving =
        offlineCopy.write([account, folders](MailboxCache &cache) { return cache.saveFolders(account, folders); });
    co_await std::move(saving);
}

// The messages leave the offline copy once the server let them go; a failed
// write only sets the storage status.
QCoro::Task<void> forgetSaved(WorkspaceOfflineCopy &offlineCopy, ClientAccount account, QList<MailItem> items)
{
    // There is one write per message, each awaited before the next, so a slow offline copy delays
    // settle for the whole batch.
    for (const MailItem &item : items) {
        auto forgetting =
            offlineCopy.write([account, item](MailboxCache &cache) { return cache.forgetMessage(account, item); });
        co_await std::move(forgetting);
    }
}

} // namespace

MessageActions::MessageActions(Inputs inputs) : _in(std::move(inputs)) {}

// Only the first item's folder is excluded. Example: for a message in INBOX, the result is every
// visible selectable folder except INBOX, in visibleMailboxFolders' order.
QList<MailFolder> MessageActions::moveCandidates(const MailItem &item) const
{
    QList<MailFolder> candidates;
    for (const MailFolder &folder : visibleMailboxFolders(_in.view.folders())) {
        if (folder.selectable() && folder.path() != item.folder())
            candidates.append(folder);
    }
    return candidates;
}

// Comparing an optional with the current path is false when the optional is empty. A missing Trash
// therefore leaves inTrash false, and a role equal to the current folder is dropped from the
// toolbar.
MessageActions::SelectionFolders MessageActions::selectionFolders() const
{
    const QList<MailFolder> &folders = _in.view.folders();
    const QString &current = _in.view.currentFolder();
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

QCoro::Task<void> MessageActions::move(MailItem item, std::optional<QString> target)
{
    auto moving = moveItems(Reach::message, {item}, {.path = std::move(target)});
    co_await std::move(moving);
}

// The batch is taken now, before any dialog; stillHolds later compares it with the batch shown at
// that time.
QCoro::Task<void> MessageActions::batchMove(std::optional<QString> role)
{
    auto moving = moveItems(Reach::selection, _in.list.batchItems(), {.role = std::move(role)});
    co_await std::move(moving);
}

QCoro::Task<void> MessageActions::deletePermanently(MailItem item)
{
    auto deleting = deleteItems(Reach::message, {item});
    co_await std::move(deleting);
}

QCoro::Task<void> MessageActions::batchDeletePermanently()
{
    auto deleting = deleteItems(Reach::selection, _in.list.batchItems());
    co_await std::move(deleting);
}

QCoro::Task<void> MessageActions::flag(MailItem item, std::optional<bool> read, std::optional<bool> starred)
{
    auto flagging = flagItems(Reach::message, {item}, read, starred);
    co_await std::move(flagging);
}

QCoro::Task<void> MessageActions::batchFlag(std::optional<bool> read, std::optional<bool> starred)
{
    // The items are left empty here because flagItems reads the selection inside the runner.
    auto flagging = flagItems(Reach::selection, {}, read, starred);
    co_await std::move(flagging);
}

// One message only needs its account still selected. A selection also fails when an action is
// running, when the counter differs from the one noted before the dialog, or when selection mode
// is off. It fails too when any item is missing from the current batch. Example: batch {A, B}
// against a current batch {A, B, C} holds; against {A} it fails.
bool MessageActions::stillHolds(Reach reach, const QString &accountId, int counter,
                                const QList<MailItem> &items) const
{
    WorkspaceState &w = _in.workspace;
    if (!accountStillSelected(_in.accounts, accountId))
        return false;
    if (reach == Reach::message)
        return true;
    if (w.busy() || w.operationCounter() != counter || !_in.view.selectionMode())
        return false;
    QSet<WorkspaceState::MessageKey> current;
    for (const MailItem &item : _in.list.batchItems())
        current.insert(MailboxView::messageKey(item));
    return std::all_of(items.begin(), items.end(),
                       [&](const MailItem &item) { return current.contains(MailboxView::messageKey(item)); });
}

// A path wins over a role. A role is looked up only among moveCandidates of the first item, so a
// role with no selectable candidate leaves no destination and nothing happens.
QCoro::Task<void> MessageActions::moveItems(Reach reach, QList<MailItem> items, Destination where)
{
    WorkspaceState &w = _in.workspace;
    if (w.busy() || items.isEmpty() || !_in.accounts.selected())
        co_return;
    // The dialog can outlive this object, so every use of _in after a wait goes through this
    // pointer.
    const QPointer<MessageActions> self(this);
    const ClientAccount account = *_in.accounts.selected();
    const int counter = w.operationCounter();
    std::optional<QString> destination = std::move(where.path);
    if (!destination) {
        const QList<MailFolder> candidates = moveCandidates(items.first());
        if (where.role) {
            for (const MailFolder &folder : candidates) {
                if (folder.role() == *where.role) {
                    destination = folder.path();
                    break;
                }
            }
        } else if (_in.chooseFolder) {
            auto choosing = _in.chooseFolder(candidates, reach == Reach::message
                                                             ? QStringLiteral("Move to folder")
                                                             : QStringLiteral("Move %1 messages to folder")
                                                                   .arg(items.size()));
            // This is awaited outside the runner, so an open dialog does not hold up other
            // actions.
            destination = co_await std::move(choosing);
        }
    }
    // An empty destination means the dialog was closed, no chooser was given, or the role had no
    // candidate.
    if (!self || !destination || !stillHolds(reach, account.id(), counter, items))
        co_return;
    const QString to = *destination;
    // The lambda runs later, so it captures copies and a shared pointer to the service instead of
    // reading _in.
    const std::shared_ptr<MessageAccess> access = _in.access;
    auto running = w.run(
        [self, reach, account, items, to, access]() -> QCoro::Task<void> {
            if (!self)
                co_return;
            WorkspaceState &w = self->_in.workspace;
            MailboxView &view = self->_in.view;
            try {
                auto moving = reach == Reach::message ? access->move(account, items.first(), to)
                                                      : access->moveMany(account, items, to);
                co_await std::move(moving);
            } catch (const MailSignInUnavailable &) {
                // A handler that throws from this try is not caught by the catch-all below, so
                // this path neither ends the selection nor requests a refresh.
                throw MailFailure(reach == Reach::message ? kNothingMoved : kNothingMovedStillSelected);
            } catch (...) {
                // Where the messages really are shows after the next refresh.
                if (self) {
                    if (reach == Reach::selection)
                        view.endSelection();
                    w.mailRefreshScheduler()->request(true);
                }
                // The rethrow lets the runner report the failure; the list is not changed here.
                throw;
            }
            if (!self)
                co_return;
            auto settling = self->settle(account, items, to);
            co_await std::move(settling);
        },
        {.waitForReadUpdates = false});
    co_await std::move(running);
}

QCoro::Task<void> MessageActions::deleteItems(Reach reach, QList<MailItem> items)
{
    WorkspaceState &w = _in.workspace;
    // Only a selection is refused while busy, so one message's confirmation can still show.
    if ((reach == Reach::selection && w.busy()) || items.isEmpty() || !_in.accounts.selected())
        co_return;
    const QPointer<MessageActions> self(this);
    const ClientAccount account = *_in.accounts.selected();
    const int counter = w.operationCounter();
    // The body says "This message" whenever exactly one item is given, even for a selection of one
    // whose title reads "Delete 1 permanently?".
    ConfirmRequest request{
        .title = reach == Reach::message ? QStringLiteral("Delete permanently?")
                                         : QStringLiteral("Delete %1 permanently?").arg(items.size()),
        .content = (items.size() == 1 ? QStringLiteral("This message") : QStringLiteral("These messages")) +
                   QStringLiteral(" will be removed from the mail provider and cannot be restored from Trash."),
        .cancelLabel = QStringLiteral("Cancel"),
        .confirmLabel = QStringLiteral("Delete permanently"),
    };
    auto asking = _in.confirms.confirm(std::move(request), nullptr);
    const std::optional<bool> answer = co_await std::move(asking);
    // The comparison with true also rejects nullopt, not only an explicit no.
    if (!self || answer != true || !stillHolds(reach, account.id(), counter, items))
        co_return;
    const std::shared_ptr<MessageAccess> access = _in.access;
    auto running = w.run([self, reach, account, items, access]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        MailboxView &view = self->_in.view;
        try {
            auto deleting = reach == Reach::message ? access->deletePermanently(account, items.first())
                                                    : access->deletePermanentlyMany(account, items);
            co_await std::move(deleting);
        } catch (...) {
            // A failed delete ends the selection but, unlike a failed move, asks for no refresh.
            if (self && reach == Reach::selection)
                view.endSelection();
            throw;
        }
        if (!self)
            co_return;
        // An empty destination tells settle that this was a delete.
        auto settling = self->settle(account, items, std::nullopt);
        co_await std::move(settling);
    });
    co_await std::move(running);
}

QCoro::Task<void> MessageActions::flagItems(Reach reach, QList<MailItem> given, std::optional<bool> read,
                                            std::optional<bool> starred)
{
    WorkspaceState &w = _in.workspace;
    // There is no busy check or counter here; whether the marks run is left to the runner.
    if (!_in.accounts.selected())
        co_return;
    const QPointer<MessageActions> self(this);
    const ClientAccount account = *_in.accounts.selected();
    const std::shared_ptr<MessageAccess> access = _in.access;
    auto running = w.run([self, reach, given, account, read, starred, access]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        // The selection is read only now, after the runner starts; an empty selection changes
        // nothing.
        const QList<MailItem> items = reach == Reach::message ? given : self->_in.list.batchItems();
        if (items.isEmpty())
            co_return;
        WorkspaceState &w = self->_in.workspace;
        MailboxView &view = self->_in.view;
        WorkspaceOfflineCopy &offlineCopy = self->_in.offlineCopy;
        InboxObservation &inbox = self->_in.inbox;
        try {
            auto flagging = reach == Reach::message ? access->flag(account, items.first(), read, starred)
                                                    : access->flagMany(account, items, read, starred);
            co_await std::move(flagging);
        } catch (...) {
            // Graph marks a batch one message after another: some may have
            // changed before the failure, which the next refresh shows.
            if (self && reach == Reach::selection)
                w.mailRefreshScheduler()->request(true);
            throw;
        }
        // Each message updates the inbox and redraws in turn. Only a batch saves each message
        // here, which is why self is checked on every pass.
        for (const MailItem &item : items) {
            if (!self)
                co_return;
            const MailItem updated = item.copyWith({.read = read, .starred = starred});
            inbox.replaceMessage(updated);
            w.redraw();
            if (reach == Reach::selection) {
                auto saving = offlineCopy.write(
                    [account, updated](MailboxCache &cache) { return cache.saveMessage(account, updated); });
                co_await std::move(saving);
            }
        }
        if (!self)
            co_return;
        // The folder snapshot is taken after the loop's replaceMessage calls, so it holds whatever
        // counts they left.
        if (reach == Reach::message) {
            // The mark and the unread count it moved are written together.
            const MailItem updated = items.first().copyWith({.read = read, .starred = starred});
            const QList<MailFolder> folders = view.folders();
            auto saving = offlineCopy.write([account, updated, folders](MailboxCache &cache) -> QCoro::Task<void> {
                auto message = cache.saveMessage(account, updated);
                co_await std::move(message);
                auto list = cache.saveFolders(account, folders);
                co_await std::move(list);
            });
            co_await std::move(saving);
            // One message's marks never end selection mode.
            co_return;
        }
        // A batch writes the folder list only after all its messages, then leaves selection mode.
        auto savingFolders = saveFoldersOf(view, offlineCopy, account);
        co_await std::move(savingFolders);
        if (!self)
            co_return;
        view.endSelection();
        w.redraw();
    });
    co_await std::move(running);
}

QCoro::Task<void> MessageActions::settle(ClientAccount account, QList<MailItem> items,
                                         std::optional<QString> destination)
{
    const QPointer<MessageActions> self(this);
    // Offline copies are forgotten before the list changes, and self is checked again because this
    // object may be gone afterwards.
    auto forgetting = forgetSaved(_in.offlineCopy, account, items);
    co_await std::move(forgetting);
    if (!self)
        co_return;
    if (destination) {
        // A move shifts unread counts, so the folder list is saved after the list is updated.
        showMovedItems(items, *destination);
        auto saving = saveFoldersOf(_in.view, _in.offlineCopy, account);
        co_await std::move(saving);
        co_return;
    }
    // A permanent delete changes no unread count.
    QSet<WorkspaceState::MessageKey> keys;
    for (const MailItem &item : items)
        keys.insert(MailboxView::messageKey(item));
    _in.view.removeMessages(keys);
    _in.view.endSelection();
    // The reading pane closes whichever message it showed.
    _in.reading.setOpenedMessage(std::nullopt);
    _in.workspace.redraw();
}

// Every item is treated as coming from the first item's folder. Example: 3 items from INBOX, 2
// unread, moved to Archive: INBOX gets -2 and Archive gets +2. With no unread items, both calls
// get 0.
void MessageActions::showMovedItems(const QList<MailItem> &items, const QString &destination)
{
    if (items.isEmpty())
        return;
    QSet<WorkspaceState::MessageKey> keys;
    qint64 unread = 0;
    for (const MailItem &item : items) {
        keys.insert(MailboxView::messageKey(item));
        unread += item.read() ? 0 : 1;
    }
    _in.view.removeMessages(keys);
    _in.inbox.adjustFolderUnread(items.first().folder(), -unread);
    _in.inbox.adjustFolderUnread(destination, unread);
    _in.reading.setOpenedMessage(std::nullopt);
    _in.view.endSelection();
    _in.workspace.redraw();
}

// With no selectable Trash, nothing happens, even a permanent delete inside an existing trash
// folder.
QCoro::Task<void> MessageActions::deleteFromKeyboard()
{
    const std::optional<MailFolder> trash = selectableTrash(_in.view.folders());
    if (!trash)
        co_return;
    if (!_in.view.selectionMode()) {
        if (!_in.reading.openedMessage())
            co_return;
        const MailItem item = *_in.reading.openedMessage();
        // A message already in the Trash asks for confirmation and is deleted for good; any other
        // message moves there without a dialog.
        if (item.folder() == trash->path()) {
            auto deleting = deletePermanently(item);
            co_await std::move(deleting);
        } else {
            auto moving = move(item, trash->path());
            co_await std::move(moving);
        }
        co_return;
    }
    // The current folder is compared with the Trash, not the items' folder. Outside the Trash, the
    // batch move finds the Trash again by role among the candidates.
    if (_in.view.currentFolder() == trash->path()) {
        auto deleting = batchDeletePermanently();
        co_await std::move(deleting);
    } else {
        auto moving = batchMove(QStringLiteral("trash"));
        co_await std::move(moving);
    }
}

} // namespace veltrano
