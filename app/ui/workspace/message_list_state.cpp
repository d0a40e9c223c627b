/*
 * Computes what the message list shows from the workspace's view, and changes it. Each query packs
 * the view's search text and chip, plus the sort order held here, into the inputs of the rules in
 * message_list_rules, so every call is computed afresh from the current view. Changing the search,
 * the chip or the sort ends selection mode and redraws. Selection keys live in the view, but only
 * messages still shown are counted or returned by batchItems. loadOlder fetches the page below the
 * loaded messages and merges it only while this object, the account and the folder are still the
 * same.
 */
#include "ui/workspace/message_list_state.h"

#include "ui/workspace/account_still_selected.h"

#include <QPointer>

namespace veltrano {

MessageListState::MessageListState(WorkspaceState &workspace, std::shared_ptr<MessageAccess> access,
                                   MailboxView &view, WorkspaceReading &reading, const WorkspaceAccounts &accounts,
                                   const WorkspaceSyncStatus &syncStatus)
    : _workspace(workspace), _access(std::move(access)), _view(view), _reading(reading), _accounts(accounts),
      _syncStatus(syncStatus)
{
}

MessageListFilter MessageListState::filter() const
{
    // Both flags come from the one chip, so at most one of them is true.
    return MessageListFilter{
        .search = _view.searchText(),
        .unreadOnly = unreadOnly(),
        .starredOnly = starredOnly(),
        .sort = _sort,
    };
}

QList<MailItem> MessageListState::visibleMessages() const
{
    return veltrano::visibleMessages(_view.messages(), _view.folders(), filter());
}

QList<Draft> MessageListState::visibleDrafts() const
{
    return veltrano::visibleDrafts(_view.drafts(), _view.searchText());
}

ListFooter MessageListState::footer() const
{
    return listFooter({
        .accountSelected = _accounts.selected().has_value(),
        .showingSavedCopies = _view.showingSavedCopies(),
        .filtered = chip() != Chip::all || !normalisedSearch(_view.searchText()).isEmpty(),
        .loaded = _view.messages().size(),
        .reachedOldest = _view.reachedOldest(),
    });
}

EmptyListState MessageListState::emptyState() const
{
    return emptyListState({
        .busy = _workspace.busy(),
        .accountSelected = _accounts.selected().has_value(),
        .mailStatus = _syncStatus.mailStatus(),
        .searching = !normalisedSearch(_view.searchText()).isEmpty(),
    });
}

void MessageListState::setSearchText(QString text)
{
    // Setting the same text again is a no-op, so the selection survives.
    if (text == _view.searchText())
        return;
    _view.setSearchText(std::move(text));
    _view.endSelection();
    _workspace.redraw();
}

void MessageListState::chooseChip(Chip chip)
{
    if (chip == this->chip())
        return;
    _view.setChip(chip);
    _view.endSelection();
    _workspace.redraw();
}

void MessageListState::setSortOrder(MailSort order)
{
    // This setter has no equality check: choosing the current order still ends selection and
    // redraws.
    _sort = order;
    _view.endSelection();
    _workspace.redraw();
}

void MessageListState::startSelection()
{
    // Selection mode never starts while an action runs or over a list with nothing shown.
    if (_workspace.busy() || visibleMessages().isEmpty())
        return;
    _view.setSelection(true, {});
    _reading.setOpenedMessage(std::nullopt);
    _workspace.redraw();
}

void MessageListState::cancelSelection()
{
    _view.endSelection();
    _workspace.redraw();
}

void MessageListState::toggleSelection(const MailItem &item)
{
    if (_workspace.busy())
        return;
    if (!_view.selectionMode()) {
        _view.setSelection(true, {});
        _reading.setOpenedMessage(std::nullopt);
    }
    QSet<WorkspaceState::MessageKey> keys = _view.selectedKeys();
    const WorkspaceState::MessageKey key = MailboxView::messageKey(item);
    // If remove finds the key, the message is unselected. Otherwise the cap counts only shown
    // selected messages via batchItems, so keys hidden by a filter do not count. With 100 shown
    // messages selected, the banner appears and nothing changes.
    if (!keys.remove(key)) {
        if (batchItems().size() >= kMaxSelected) {
            _workspace.setErrorBanner(QStringLiteral("Select up to 100 messages at a time."));
            _workspace.redraw();
            return;
        }
        keys.insert(key);
    }
    _view.setSelection(true, std::move(keys));
    _workspace.redraw();
}

void MessageListState::selectAllShown()
{
    QSet<WorkspaceState::MessageKey> keys;
    // At most the first 100 in display order, or fewer if fewer are shown; keys kept for hidden
    // messages are dropped.
    for (const MailItem &item : visibleMessages().mid(0, kMaxSelected))
        keys.insert(MailboxView::messageKey(item));
    _view.setSelection(true, std::move(keys));
    _workspace.redraw();
}

QList<MailItem> MessageListState::batchItems() const
{
    const QSet<WorkspaceState::MessageKey> &keys = _view.selectedKeys();
    QList<MailItem> items;
    // Walking the visible list gives display order and skips keys whose messages are hidden.
    for (const MailItem &item : visibleMessages())
        if (keys.contains(MailboxView::messageKey(item)))
            items.append(item);
    return items;
}

QCoro::Task<void> MessageListState::loadOlder()
{
    const QPointer<MessageListState> self(this);
    auto running = _workspace.run([this, self]() -> QCoro::Task<void> {
        // The runner may first wait for the queued read updates.
        if (!self)
            co_return;
        const qsizetype loaded = _view.messages().size();
        // Nothing is fetched without an account, with an empty list, at the 500 cap, or once the
        // oldest message was reached.
        if (!_accounts.selected() || loaded < 1 || loaded >= kMaxLoadedMessages || _view.reachedOldest())
            co_return;
        const ClientAccount account = *_accounts.selected();
        const QString folder = _view.currentFolder();
        const bool graph = account.oauthProvider() == QStringLiteral("microsoft_graph");
        // A Graph account sends UID 0 and validity 0; an IMAP account pages below its lowest-UID
        // loaded message.
        const std::optional<MailItem> reference = graph ? std::nullopt : olderPageReference(_view.messages());
        // The local copy keeps the access object alive across the wait.
        const std::shared_ptr<MessageAccess> access = _access;
        auto paging = access->olderMessages(account, folder, reference ? reference->uid() : 0,
                                            reference ? reference->validity() : 0);
        const MailSearchResult page = co_await std::move(paging);
        // A page that arrives after a switch of account or folder is discarded.
        if (!self || !accountStillSelected(_accounts, account.id()) || _view.currentFolder() != folder)
            co_return;
        // The second argument is true when the server reports no further pages.
        _view.setLoadedMessages(mergeOlderPage(_view.messages(), page.items(), folder, reference), !page.hasMore());
        _view.setShowingSavedCopies(false);
        _workspace.redraw();
    });
    co_await std::move(running);
}

} // namespace veltrano
