#include "ui/workspace/mailbox_view.h"

#include <QHash>

#include <algorithm>

namespace veltrano {

QList<MailItem> MailboxView::keepLoadedBodies(const QList<MailItem> &fresh, const QList<MailItem> &previous)
{
    QHash<MessageKey, const MailItem *> loaded;
    for (const MailItem &item : previous) {
        if (item.bodyLoaded())
            loaded.insert(messageKey(item), &item);
    }
    QList<MailItem> kept;
    kept.reserve(fresh.size());
    for (const MailItem &item : fresh) {
        const MailItem *old = item.bodyLoaded() ? nullptr : loaded.value(messageKey(item));
        if (!old) {
            kept.append(item);
            continue;
        }
        MailItem::Changes changes;
        changes.body = old->body();
        changes.formattedBody = old->formattedBody();
        changes.attachments = old->attachments();
        changes.attachmentsTruncated = old->attachmentsTruncated();
        changes.bodyLoaded = true;
        // With the body given, an absent formatted body stays absent.
        kept.append(item.copyWith(changes));
    }
    return kept;
}

void MailboxView::openFolder(QString path)
{
    _currentFolder = std::move(path);
    setMessages({});
    _reachedOldest = false;
}

void MailboxView::setMessages(QList<MailItem> messages)
{
    _messages = std::move(messages);
    ++_messagesVersion;
}

void MailboxView::setLoadedMessages(QList<MailItem> messages, bool reachedOldest)
{
    setMessages(std::move(messages));
    _reachedOldest = reachedOldest;
}

void MailboxView::removeMessages(const QSet<MessageKey> &keys)
{
    QList<MailItem> kept;
    kept.reserve(_messages.size());
    for (const MailItem &item : std::as_const(_messages)) {
        if (!keys.contains(messageKey(item)))
            kept.append(item);
    }
    if (kept.size() != _messages.size())
        setMessages(std::move(kept));
}

void MailboxView::replaceMessage(const MailItem &item, bool countUnread)
{
    const MessageKey key = messageKey(item);
    for (const MailItem &loaded : std::as_const(_messages)) {
        if (messageKey(loaded) == key) {
            if (countUnread && loaded.read() != item.read())
                adjustFolderUnread(item.folder(), item.read() ? -1 : 1);
            break;
        }
    }
    QList<MailItem> messages = _messages;
    for (MailItem &loaded : messages) {
        if (messageKey(loaded) == key)
            loaded = item;
    }
    setMessages(std::move(messages));
}

void MailboxView::adjustFolderUnread(const QString &path, qint64 delta)
{
    if (delta == 0)
        return;
    for (MailFolder &folder : _folders) {
        if (folder.path() == path && folder.unreadCount())
            folder = folder.withUnreadCount(std::max<qint64>(0, *folder.unreadCount() + delta));
    }
}

void MailboxView::setSelection(bool on, QSet<MessageKey> keys)
{
    _selectionMode = on;
    _selectedKeys = on ? std::move(keys) : QSet<MessageKey>();
}

void MailboxView::endSelection()
{
    _selectionMode = false;
    _selectedKeys.clear();
}

} // namespace veltrano
