#include "ui/workspace/message_list_state.h"

#include "ui/workspace/account_still_selected.h"

#include <QPointer>

namespace veltrano {

MessageListState::MessageListState(WorkspaceState &workspace, std::shared_ptr<MessageAccess> access)
    : _workspace(workspace), _access(std::move(access))
{
}

MessageListFilter MessageListState::filter() const
{
    return MessageListFilter{
        .search = _workspace.searchText(),
        .unreadOnly = unreadOnly(),
        .starredOnly = starredOnly(),
        .sort = _sort,
    };
}

QList<MailItem> MessageListState::visibleMessages() const
{
    return veltrano::visibleMessages(_workspace.messages(), _workspace.folders(), filter());
}

QList<Draft> MessageListState::visibleDrafts() const
{
    return veltrano::visibleDrafts(_workspace.drafts(), _workspace.searchText());
}

ListFooter MessageListState::footer() const
{
    const WorkspaceState &w = _workspace;
    return listFooter({
        .accountSelected = w.selectedAccount().has_value(),
        .showingSavedCopies = w.showingSavedCopies(),
        .filtered = chip() != Chip::all || !normalisedSearch(w.searchText()).isEmpty(),
        .loaded = w.messages().size(),
        .reachedOldest = w.reachedOldest(),
    });
}

EmptyListState MessageListState::emptyState() const
{
    const WorkspaceState &w = _workspace;
    return emptyListState({
        .busy = w.busy(),
        .accountSelected = w.selectedAccount().has_value(),
        .mailStatus = w.mailStatus(),
        .searching = !normalisedSearch(w.searchText()).isEmpty(),
    });
}

void MessageListState::setSearchText(QString text)
{
    if (text == _workspace.searchText())
        return;
    _workspace.setSearchText(std::move(text));
    _workspace.leaveSelection();
    _workspace.redraw();
}

void MessageListState::chooseChip(Chip chip)
{
    if (chip == this->chip())
        return;
    _workspace.mailboxView().setChip(chip);
    _workspace.leaveSelection();
    _workspace.redraw();
}

void MessageListState::setSortOrder(MailSort order)
{
    _sort = order;
    _workspace.leaveSelection();
    _workspace.redraw();
}

void MessageListState::startSelection()
{
    if (_workspace.busy() || visibleMessages().isEmpty())
        return;
    _workspace.setSelection(true, {});
    _workspace.setOpenedMessage(std::nullopt);
    _workspace.redraw();
}

void MessageListState::toggleSelection(const MailItem &item)
{
    WorkspaceState &w = _workspace;
    if (w.busy())
        return;
    if (!w.selectionMode()) {
        w.setSelection(true, {});
        w.setOpenedMessage(std::nullopt);
    }
    QSet<WorkspaceState::MessageKey> keys = w.selectedKeys();
    const WorkspaceState::MessageKey key = WorkspaceState::messageKey(item);
    if (!keys.remove(key)) {
        if (batchItems().size() >= kMaxSelected) {
            w.setErrorBanner(QStringLiteral("Select up to 100 messages at a time."));
            w.redraw();
            return;
        }
        keys.insert(key);
    }
    w.setSelection(true, std::move(keys));
    w.redraw();
}

void MessageListState::selectAllShown()
{
    QSet<WorkspaceState::MessageKey> keys;
    for (const MailItem &item : visibleMessages().mid(0, kMaxSelected))
        keys.insert(WorkspaceState::messageKey(item));
    _workspace.setSelection(true, std::move(keys));
    _workspace.redraw();
}

QList<MailItem> MessageListState::batchItems() const
{
    const QSet<WorkspaceState::MessageKey> &keys = _workspace.selectedKeys();
    QList<MailItem> items;
    for (const MailItem &item : visibleMessages())
        if (keys.contains(WorkspaceState::messageKey(item)))
            items.append(item);
    return items;
}

QCoro::Task<void> MessageListState::loadOlder()
{
    WorkspaceState &w = _workspace;
    const QPointer<MessageListState> self(this);
    auto running = w.run([this, self]() -> QCoro::Task<void> {
        // The runner may first wait for the queued read updates.
        if (!self)
            co_return;
        WorkspaceState &w = _workspace;
        const qsizetype loaded = w.messages().size();
        if (!w.selectedAccount() || loaded < 1 || loaded >= kMaxLoadedMessages || w.reachedOldest())
            co_return;
        const ClientAccount account = *w.selectedAccount();
        const QString folder = w.currentFolder();
        const bool graph = account.oauthProvider() == QStringLiteral("microsoft_graph");
        const std::optional<MailItem> reference = graph ? std::nullopt : olderPageReference(w.messages());
        const std::shared_ptr<MessageAccess> access = _access;
        auto paging = access->olderMessages(account, folder, reference ? reference->uid() : 0,
                                            reference ? reference->validity() : 0);
        const MailSearchResult page = co_await std::move(paging);
        if (!self || !accountStillSelected(w, account.id()) || w.currentFolder() != folder)
            co_return;
        w.setLoadedMessages(mergeOlderPage(w.messages(), page.items(), folder, reference), !page.hasMore());
        w.setShowingSavedCopies(false);
        w.redraw();
    });
    co_await std::move(running);
}

} // namespace veltrano
