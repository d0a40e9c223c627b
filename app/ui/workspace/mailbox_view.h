#pragma once
// The lists the workspace shows, without widgets and without I/O: the loaded
// folders, the current folder (a folder path or the local drafts view), the
// loaded messages, the local drafts of the drafts view, the selection, the
// search text, the list filter (all, unread or starred) and whether the list
// shows saved copies from the offline copy.
// Every setter changes its fields without a redraw; the workspace's caller
// ends its update with one, so one update is one frame.
//
// Selection states and moves:
//   off --setSelection(true, keys)--> on
//   on  --setSelection(true, keys)--> on (other keys)
//   on  --setSelection(false) / endSelection()--> off
// Invariants: while off, no key is selected. The messages' version changes
// on every assignment of the messages, so a task that noted it before a wait
// knows afterwards whether the list was replaced meanwhile.

#include "domain/draft.h"
#include "domain/mail_folder.h"
#include "domain/mail_item.h"

#include <QList>
#include <QSet>
#include <QString>

#include <utility>

namespace veltrano {

// The list filter: at most one of Unread and Starred.
enum class ListChip { all, unread, starred };

class MailboxView {
public:
    // (folder path, identity key) of a message.
    using MessageKey = std::pair<QString, QString>;

    static constexpr char16_t kDraftsView[] = u"__drafts__";
    static constexpr char16_t kInbox[] = u"INBOX";

    static MessageKey messageKey(const MailItem &item) { return {item.folder(), item.identityKey()}; }
    // `fresh` with the bodies that `previous` had already loaded for the
    // same messages.
    static QList<MailItem> keepLoadedBodies(const QList<MailItem> &fresh, const QList<MailItem> &previous);

    const QString &currentFolder() const { return _currentFolder; }
    const QList<MailFolder> &folders() const { return _folders; }
    const QList<MailItem> &messages() const { return _messages; }
    quint64 messagesVersion() const { return _messagesVersion; }
    bool reachedOldest() const { return _reachedOldest; }
    const QList<Draft> &drafts() const { return _drafts; }
    bool selectionMode() const { return _selectionMode; }
    const QSet<MessageKey> &selectedKeys() const { return _selectedKeys; }
    const QString &searchText() const { return _searchText; }
    ListChip chip() const { return _chip; }
    bool showingSavedCopies() const { return _showingSavedCopies; }
    bool showsLocalDrafts() const { return _currentFolder == QStringView(kDraftsView); }

    void setCurrentFolder(QString path) { _currentFolder = std::move(path); }
    // `path` becomes the current folder with an empty list that has not
    // reached the oldest message.
    void openFolder(QString path);
    void setFolders(QList<MailFolder> folders) { _folders = std::move(folders); }
    void setMessages(QList<MailItem> messages);
    void setLoadedMessages(QList<MailItem> messages, bool reachedOldest);
    void setReachedOldest(bool reached) { _reachedOldest = reached; }
    // Removes the loaded messages with these keys.
    void removeMessages(const QSet<MessageKey> &keys);
    // Puts `item` in place of the loaded message with its key; with
    // `countUnread` the folder's unread count follows a change of its read
    // mark.
    void replaceMessage(const MailItem &item, bool countUnread);
    void adjustFolderUnread(const QString &path, qint64 delta);
    void setDrafts(QList<Draft> drafts) { _drafts = std::move(drafts); }
    // Selection mode off, no keys: every change of what the list holds ends
    // the selection.
    void endSelection();
    // The search text empties; the chip stays.
    void clearSearch() { _searchText.clear(); }
    // Neither a search nor a chip narrows the list.
    void showAllMessages()
    {
        _searchText.clear();
        _chip = ListChip::all;
    }
    void setShowingSavedCopies(bool showing) { _showingSavedCopies = showing; }

private:
    // Entering a selection, the search and the chip follow the list's rules
    // (limits, what ends a selection), kept by MessageListState; only it sets
    // them. MailboxViewProbe is the tests' door.
    friend class MessageListState;
    friend struct MailboxViewProbe;
    // Selection mode on with these keys, or off when `on` is false.
    void setSelection(bool on, QSet<MessageKey> keys);
    void setSearchText(QString text) { _searchText = std::move(text); }
    void setChip(ListChip chip) { _chip = chip; }

    QString _currentFolder = QString::fromUtf16(kInbox);
    QList<MailFolder> _folders;
    QList<MailItem> _messages;
    // Raised on every assignment of _messages.
    quint64 _messagesVersion = 0;
    bool _reachedOldest = false;
    QList<Draft> _drafts;
    bool _selectionMode = false;
    QSet<MessageKey> _selectedKeys;
    QString _searchText;
    ListChip _chip = ListChip::all;
    bool _showingSavedCopies = false;
};

} // namespace veltrano
