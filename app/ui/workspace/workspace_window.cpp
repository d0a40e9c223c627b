// The workspace's changes that the mail window makes: the loaded list after
// an older page or a move, the selection, and the change of folder.

#include "ui/workspace/workspace_state.h"

#include <QPointer>

namespace veltrano {

void WorkspaceState::setLoadedMessages(QList<MailItem> messages, bool reachedOldest)
{
    setMessages(std::move(messages));
    _reachedOldest = reachedOldest;
}

void WorkspaceState::removeMessages(const QSet<MessageKey> &keys)
{
    QList<MailItem> kept;
    kept.reserve(_messages.size());
    for (const MailItem &item : std::as_const(_messages)) {
        if (!keys.contains(messageKey(item)))
            kept.append(item);
    }
    // setMessages runs only when at least one key matched, so keys missing from the list leave it
    // untouched; for example, 50 items and 2 matching keys leave 48.
    if (kept.size() != _messages.size())
        setMessages(std::move(kept));
}

void WorkspaceState::setSelection(bool on, QSet<MessageKey> keys)
{
    _selectionMode = on;
    // Turning selection off throws away the given keys, so the selected set is empty whenever
    // selection mode is off.
    _selectedKeys = on ? std::move(keys) : QSet<MessageKey>();
}

QCoro::Task<void> WorkspaceState::changeFolder(QString path)
{
    // A folder change asked for while busy is dropped, not queued.
    if (_busy)
        co_return;
    // After each await, the code checks this guard to learn whether the state was destroyed while
    // it waited.
    const QPointer<WorkspaceState> self(this);
    const bool drafts = path == QStringView(kDraftsView);
    auto choosing = run([this, self, path, drafts]() -> QCoro::Task<void> {
        // The old folder's selection, open message, list, paging flag and search are all cleared
        // before the change is announced.
        _currentFolder = path;
        endSelection();
        _openedMessage.reset();
        setMessages({});
        _reachedOldest = false;
        _searchText.clear();
        Q_EMIT changed();
        if (drafts) {
            auto loading = loadDrafts();
            co_await std::move(loading);
        } else if (!_selectedAccount) {
            setMessages({});
            Q_EMIT changed();
        } else {
            auto showing = showCachedFolder(*_selectedAccount, path);
            co_await std::move(showing);
        }
        if (self)
            rememberFolder(_selectedAccount ? _selectedAccount->id() : QStringLiteral("demo"), path);
    });
    co_await std::move(choosing);
    // Drafts and account-less views have no server, so a mail check is requested only for an
    // account's folder.
    if (!self || !_selectedAccount || drafts)
        co_return;
    _mailStatus = QStringLiteral("Checking mail\u2026");
    Q_EMIT changed();
    _mailRefreshScheduler->request(true);
}

} // namespace veltrano
