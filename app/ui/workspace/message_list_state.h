#pragma once
// The message list of the mail window, without widgets: its sort order
// (held here), and over the workspace's list the filter chip, the search
// text, the selection of shown messages and the pages of older messages.
//
// The chip is one state: all --Unread--> unread, all --Starred--> starred,
// and back the same way; choosing the chip already chosen changes nothing,
// and a new folder returns to all (clearFilters).
//
// Selection mode (held by the workspace: selectionMode, selectedKeys):
//   off --startSelection / toggleSelection--> on (no message open)
//   on --toggleSelection, selectAllShown--> on, other keys
//   on --a chip, the sort order or the search text changed, or an action
//        ended it (cancelSelection, MailboxView::endSelection)--> off, no keys
// Invariant: at most kMaxSelected of the shown messages are selected.
// Selected messages that are no longer shown (a refresh or a filter hid
// them) keep their keys but are neither counted nor acted on.
//
// loadOlder runs through WorkspaceState::run(); after the server answered
// it checks that this object still exists (QPointer) and that the same
// account and folder are shown.

#ifndef Q_MOC_RUN
#include "mail/access/message_access.h"
#include "ui/workspace/message_list_rules.h"
#include "ui/workspace/workspace_state.h"
#endif

#include <QObject>

#include <memory>

namespace veltrano {

class MessageListState : public QObject {
    Q_OBJECT

public:
    using Chip = ListChip;

    // The gateway's batch operations take 1 to 100 messages.
    static constexpr int kMaxSelected = 100;

    // `workspace` runs the actions and is redrawn; the view, the reading,
    // the accounts and the sync status are the workspace's pieces this list
    // uses.
    MessageListState(WorkspaceState &workspace, std::shared_ptr<MessageAccess> access, MailboxView &view,
                     WorkspaceReading &reading, const WorkspaceAccounts &accounts,
                     const WorkspaceSyncStatus &syncStatus);

    MessageListFilter filter() const;
    QList<MailItem> visibleMessages() const;
    QList<Draft> visibleDrafts() const;
    bool unreadOnly() const { return chip() == Chip::unread; }
    bool starredOnly() const { return chip() == Chip::starred; }
    MailSort sortOrder() const { return _sort; }
    ListFooter footer() const;
    EmptyListState emptyState() const;

    // Every change leaves selection mode.
    void setSearchText(QString text);
    void chooseChip(Chip chip);
    void setSortOrder(MailSort order);
    // Back to all messages, without a redraw; the sort order stays.
    void clearFilters() { _view.setChip(Chip::all); }

    // Selection mode on with no message selected, the open message closed.
    void startSelection();
    // Selection mode off (Escape, the toolbar's close, back); with a redraw.
    void cancelSelection();
    // Enters selection mode when it is off (closing the open message), then
    // selects or unselects the message; past kMaxSelected shown selected
    // messages it shows a banner and selects nothing.
    void toggleSelection(const MailItem &item);
    // The first kMaxSelected shown messages replace the selection.
    void selectAllShown();
    // The shown messages that are selected, in display order.
    QList<MailItem> batchItems() const;

    QCoro::Task<void> loadOlder();

private:
    Chip chip() const { return _view.chip(); }

    WorkspaceState &_workspace;
    std::shared_ptr<MessageAccess> _access;
    MailboxView &_view;
    WorkspaceReading &_reading;
    const WorkspaceAccounts &_accounts;
    const WorkspaceSyncStatus &_syncStatus;
    MailSort _sort = MailSort::newest;
};

} // namespace veltrano
