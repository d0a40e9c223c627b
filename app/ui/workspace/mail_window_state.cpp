#include "ui/workspace/mail_window_state.h"

#include "domain/loaded_conversation.h"
#include "domain/mail_labels.h"

#include <QPointer>

namespace veltrano {

MailWindowState::MailWindowState(Inputs inputs, QObject *parent) : QObject(parent), _in(std::move(inputs)) {}

MailWindowState::~MailWindowState() = default;

MessageListFilter MailWindowState::filter() const
{
    return MessageListFilter{
        .search = _in.workspace.searchText(),
        .unreadOnly = _unreadOnly,
        .starredOnly = _starredOnly,
        .sort = _sort,
    };
}

QList<MailItem> MailWindowState::visibleMessages() const
{
    return veltrano::visibleMessages(_in.workspace.messages(), _in.workspace.folders(), filter());
}

QList<Draft> MailWindowState::visibleDrafts() const
{
    return veltrano::visibleDrafts(_in.workspace.drafts(), _in.workspace.searchText());
}

ListFooter MailWindowState::footer() const
{
    const WorkspaceState &w = _in.workspace;
    return listFooter({
        .accountSelected = w.selectedAccount().has_value(),
        .showingSavedCopies = w.showingSavedCopies(),
        .filtered = _unreadOnly || _starredOnly || !normalisedSearch(w.searchText()).isEmpty(),
        .loaded = w.messages().size(),
        .reachedOldest = w.reachedOldest(),
    });
}

EmptyListState MailWindowState::emptyState() const
{
    const WorkspaceState &w = _in.workspace;
    return emptyListState({
        .busy = w.busy(),
        .accountSelected = w.selectedAccount().has_value(),
        .mailStatus = w.mailStatus(),
        .searching = !normalisedSearch(w.searchText()).isEmpty(),
    });
}

void MailWindowState::setSearchText(QString text)
{
    if (text == _in.workspace.searchText())
        return;
    _in.workspace.setSearchText(std::move(text));
    _in.workspace.leaveSelection();
    _in.workspace.redraw();
}

void MailWindowState::chooseChip(Chip chip)
{
    const bool unread = chip == Chip::unread;
    const bool starred = chip == Chip::starred;
    if (unread == _unreadOnly && starred == _starredOnly)
        return;
    _unreadOnly = unread;
    _starredOnly = starred;
    _in.workspace.leaveSelection();
    _in.workspace.redraw();
}

void MailWindowState::setSortOrder(MailSort order)
{
    _sort = order;
    _in.workspace.leaveSelection();
    _in.workspace.redraw();
}

void MailWindowState::startSelection()
{
    if (_in.workspace.busy() || visibleMessages().isEmpty())
        return;
    _in.workspace.setSelection(true, {});
    _in.workspace.setOpenedMessage(std::nullopt);
    _in.workspace.redraw();
}

void MailWindowState::toggleSelection(const MailItem &item)
{
    if (_in.workspace.busy())
        return;
    WorkspaceState &w = _in.workspace;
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

void MailWindowState::selectAllShown()
{
    QSet<WorkspaceState::MessageKey> keys;
    for (const MailItem &item : visibleMessages().mid(0, kMaxSelected))
        keys.insert(WorkspaceState::messageKey(item));
    _in.workspace.setSelection(true, std::move(keys));
    _in.workspace.redraw();
}

QList<MailItem> MailWindowState::batchItems() const
{
    const QSet<WorkspaceState::MessageKey> &keys = _in.workspace.selectedKeys();
    QList<MailItem> items;
    for (const MailItem &item : visibleMessages())
        if (keys.contains(WorkspaceState::messageKey(item)))
            items.append(item);
    return items;
}

QCoro::Task<void> MailWindowState::loadOlder()
{
    WorkspaceState &w = _in.workspace;
    const QPointer<MailWindowState> self(this);
    auto running = w.run([this, self]() -> QCoro::Task<void> {
        WorkspaceState &w = _in.workspace;
        const qsizetype loaded = w.messages().size();
        if (!w.selectedAccount() || loaded < 1 || loaded >= kMaxLoadedMessages || w.reachedOldest())
            co_return;
        const ClientAccount account = *w.selectedAccount();
        const QString folder = w.currentFolder();
        const bool graph = account.oauthProvider() == QStringLiteral("microsoft_graph");
        const std::optional<MailItem> reference = graph ? std::nullopt : olderPageReference(w.messages());
        const std::shared_ptr<MessageAccess> access = _in.access;
        auto paging = access->olderMessages(account, folder, reference ? reference->uid() : 0,
                                            reference ? reference->validity() : 0);
        const MailSearchResult page = co_await std::move(paging);
        if (!self || !w.selectedAccount() || w.selectedAccount()->id() != account.id() || w.currentFolder() != folder)
            co_return;
        w.setLoadedMessages(mergeOlderPage(w.messages(), page.items(), folder, reference), !page.hasMore());
        w.setShowingSavedCopies(false);
        w.redraw();
    });
    co_await std::move(running);
}

QCoro::Task<void> MailWindowState::chooseFolder(QString path)
{
    if (_in.workspace.busy())
        co_return;
    _unreadOnly = false;
    _starredOnly = false;
    _readerFailure.reset();
    auto choosing = _in.workspace.changeFolder(std::move(path));
    co_await std::move(choosing);
}

QString MailWindowState::folderName() const
{
    const WorkspaceState &w = _in.workspace;
    if (w.showsLocalDrafts())
        return QStringLiteral("Drafts");
    for (const MailFolder &folder : w.folders()) {
        if (folder.path() == w.currentFolder())
            return mailboxFolderLabel(folder);
    }
    return QStringLiteral("Inbox");
}

bool MailWindowState::showsTrash() const
{
    for (const MailFolder &folder : _in.workspace.folders()) {
        if (folder.path() == _in.workspace.currentFolder() && folder.role() == QStringLiteral("trash"))
            return true;
    }
    return false;
}

QString MailWindowState::statusLine() const
{
    const WorkspaceState &w = _in.workspace;
    if (!w.selectedAccount())
        return QStringLiteral("Connect an email account to begin");
    QStringList parts{w.mailStatus()};
    parts.append(w.showingSavedCopies() ? QStringLiteral("saved copies")
                                        : QStringLiteral("%1 messages loaded").arg(w.messages().size()));
    if (!w.syncStatus().isEmpty())
        parts.append(w.syncStatus());
    if (!w.storageStatus().isEmpty())
        parts.append(w.storageStatus());
    return parts.join(QStringLiteral(" \u00b7 "));
}

void MailWindowState::closeMessage()
{
    if (!_in.workspace.openedMessage())
        return;
    _in.workspace.setOpenedMessage(std::nullopt);
    _in.workspace.redraw();
}

std::optional<std::pair<int, int>> MailWindowState::conversationPosition() const
{
    const std::optional<MailItem> &open = _in.workspace.openedMessage();
    if (!open)
        return std::nullopt;
    const QList<MailItem> conversation = loadedConversation(_in.workspace.messages(), *open);
    if (conversation.size() < 2)
        return std::nullopt;
    const auto key = WorkspaceState::messageKey(*open);
    for (int i = 0; i < conversation.size(); ++i) {
        if (WorkspaceState::messageKey(conversation[i]) == key)
            return std::pair{i + 1, int(conversation.size())};
    }
    return std::nullopt;
}

QCoro::Task<void> MailWindowState::openInConversation(int step)
{
    const std::optional<std::pair<int, int>> position = conversationPosition();
    if (!position)
        co_return;
    const int target = position->first - 1 + step;
    const QList<MailItem> conversation = loadedConversation(_in.workspace.messages(), *_in.workspace.openedMessage());
    if (target < 0 || target >= conversation.size())
        co_return;
    auto opening = openMessage(conversation[target]);
    co_await std::move(opening);
}

QCoro::Task<void> MailWindowState::deleteFromKeyboard()
{
    WorkspaceState &w = _in.workspace;
    const std::optional<MailFolder> trash = selectableTrash(w.folders());
    if (!trash)
        co_return;
    if (!w.selectionMode()) {
        if (!w.openedMessage())
            co_return;
        const MailItem item = *w.openedMessage();
        if (item.folder() == trash->path()) {
            auto deleting = deletePermanently(item);
            co_await std::move(deleting);
        } else {
            auto moving = move(item, trash->path());
            co_await std::move(moving);
        }
        co_return;
    }
    if (w.currentFolder() == trash->path()) {
        auto deleting = batchDeletePermanently();
        co_await std::move(deleting);
    } else {
        auto moving = batchMove(QStringLiteral("trash"));
        co_await std::move(moving);
    }
}

QCoro::Task<void> MailWindowState::refresh()
{
    WorkspaceState &w = _in.workspace;
    if (w.busy())
        co_return;
    auto running = w.run([&w] { return w.refreshData(); });
    co_await std::move(running);
}

bool MailWindowState::back()
{
    WorkspaceState &w = _in.workspace;
    if (!w.selectionMode() && !w.openedMessage())
        return true;
    if (w.busy())
        return false;
    if (w.selectionMode()) {
        w.leaveSelection();
        w.redraw();
    } else {
        closeMessage();
    }
    return false;
}

bool MailWindowState::sameAccount(const QString &accountId) const
{
    return _in.workspace.selectedAccount() && _in.workspace.selectedAccount()->id() == accountId;
}

} // namespace veltrano
