#pragma once
// The mail window's own rules over the workspace state, without widgets,
// composed of four pieces that each own their state:
//   MessageListState  the filter chip, the sort order and the search text,
//                     the selection of up to 100 shown messages, the pages
//                     of older messages;
//   MessageReader     the reading pane: opening a message, the saved-copy
//                     fallback, the one automatic re-open, read updates,
//                     the conversation, attachments;
//   MessageActions    moves, permanent deletes and marks, on one message or
//                     on the selection through one path per action, and the
//                     Delete key;
//   FolderActions     create, rename and delete a folder, empty Trash.
// What spans pieces stays here: choosing a folder (the list's filters and
// the reader's failure are cleared), back, the explicit refresh and the
// frame's texts (folder name, status line). The rest of the interface
// forwards to the pieces, so the widgets hold one object.
//
// Every action runs through WorkspaceState::run(); every step that resumes
// after a wait checks that its piece still exists (QPointer) and, where it
// changes what is shown, that the same account is still selected. The
// pieces live exactly as long as this object.

#ifndef Q_MOC_RUN
#include "mail/access/message_access.h"
#include "platform/file_dialogs.h"
#include "ui/confirm_dialogs.h"
#include "ui/workspace/folder_actions.h"
#include "ui/workspace/message_actions.h"
#include "ui/workspace/message_list_rules.h"
#include "ui/workspace/message_list_state.h"
#include "ui/workspace/message_reader.h"
#include "ui/workspace/workspace_state.h"
#endif

#include <QObject>

#include <memory>
#include <optional>

namespace veltrano {

class MailWindowState : public QObject {
    Q_OBJECT

public:
    using FolderChooser = MessageActions::FolderChooser;
    using FolderNameRequest = FolderActions::FolderNameRequest;
    using FolderNamer = FolderActions::FolderNamer;
    using SelectionFolders = MessageActions::SelectionFolders;
    using Chip = MessageListState::Chip;

    struct Inputs {
        WorkspaceState &workspace;
        std::shared_ptr<MessageAccess> access;
        ConfirmDialogs &confirms;
        FileDialogs &files;
        FolderChooser chooseFolder;
        FolderNamer askFolderName{};
        // The IMAP host whose stored formatted bodies may have lost their
        // links: such a message is read again once per run.
        QString linkRereadHost = QStringLiteral("imap.mail.yahoo.com");
    };

    static constexpr qint64 kAttachmentLimit = MessageReader::kAttachmentLimit;
    static constexpr int kMaxSelected = MessageListState::kMaxSelected;
    static constexpr std::chrono::milliseconds kFirstRetry = MessageReader::kFirstRetry;
    static constexpr std::chrono::milliseconds kLaterRetry = MessageReader::kLaterRetry;

    explicit MailWindowState(Inputs inputs, QObject *parent = nullptr);
    ~MailWindowState() override;

    WorkspaceState &workspace() const { return _workspace; }

    // --- the list (MessageListState) -----------------------------------------
    MessageListFilter filter() const { return _list.filter(); }
    QList<MailItem> visibleMessages() const { return _list.visibleMessages(); }
    QList<Draft> visibleDrafts() const { return _list.visibleDrafts(); }
    bool unreadOnly() const { return _list.unreadOnly(); }
    bool starredOnly() const { return _list.starredOnly(); }
    MailSort sortOrder() const { return _list.sortOrder(); }
    ListFooter footer() const { return _list.footer(); }
    EmptyListState emptyState() const { return _list.emptyState(); }
    void setSearchText(QString text) { _list.setSearchText(std::move(text)); }
    void chooseChip(Chip chip) { _list.chooseChip(chip); }
    void setSortOrder(MailSort order) { _list.setSortOrder(order); }
    void startSelection() { _list.startSelection(); }
    void toggleSelection(const MailItem &item) { _list.toggleSelection(item); }
    void selectAllShown() { _list.selectAllShown(); }
    QList<MailItem> batchItems() const { return _list.batchItems(); }
    QCoro::Task<void> loadOlder() { return _list.loadOlder(); }

    // --- the frame --------------------------------------------------------------
    // Clears the filters and the reader's failure too; the sort order stays.
    QCoro::Task<void> chooseFolder(QString path);
    // "Inbox" when no folder matches; "Drafts" in the drafts view.
    QString folderName() const;
    // The Trash is shown (Empty Trash belongs in the header).
    bool showsTrash() const;
    QString statusLine() const;
    // The explicit refresh of F5 and the pull gesture: the current folder
    // from the server, unless an action runs.
    QCoro::Task<void> refresh();
    // The platform's back request; true when the page may close.
    bool back();

    // --- the reading pane (MessageReader) ---------------------------------------
    QCoro::Task<void> openMessage(MailItem item, bool automaticRetry = false)
    {
        return _reader.openMessage(std::move(item), automaticRetry);
    }
    void closeMessage() { _reader.closeMessage(); }
    const std::optional<QString> &readerFailure() const { return _reader.failure(); }
    bool readerRetryPending() const { return _reader.retryPending(); }
    QCoro::Task<void> saveAttachment(MailItem item, int index)
    {
        return _reader.saveAttachment(std::move(item), index);
    }
    std::optional<std::pair<int, int>> conversationPosition() const { return _reader.conversationPosition(); }
    QCoro::Task<void> openInConversation(int step) { return _reader.openInConversation(step); }

    // --- message actions (MessageActions) ---------------------------------------
    QCoro::Task<void> move(MailItem item, std::optional<QString> target = std::nullopt)
    {
        return _actions.move(std::move(item), std::move(target));
    }
    QCoro::Task<void> deletePermanently(MailItem item) { return _actions.deletePermanently(std::move(item)); }
    QCoro::Task<void> flag(MailItem item, std::optional<bool> read, std::optional<bool> starred)
    {
        return _actions.flag(std::move(item), read, starred);
    }
    void showMovedItems(const QList<MailItem> &items, const QString &destination)
    {
        _actions.showMovedItems(items, destination);
    }
    QList<MailFolder> moveCandidates(const MailItem &item) const { return _actions.moveCandidates(item); }
    SelectionFolders selectionFolders() const { return _actions.selectionFolders(); }
    QCoro::Task<void> batchFlag(std::optional<bool> read, std::optional<bool> starred)
    {
        return _actions.batchFlag(read, starred);
    }
    QCoro::Task<void> batchMove(std::optional<QString> role) { return _actions.batchMove(std::move(role)); }
    QCoro::Task<void> batchDeletePermanently() { return _actions.batchDeletePermanently(); }
    QCoro::Task<void> deleteFromKeyboard() { return _actions.deleteFromKeyboard(); }

    // --- folder actions (FolderActions) -----------------------------------------
    QCoro::Task<void> newFolder() { return _folders.newFolder(); }
    QCoro::Task<void> renameFolder(MailFolder folder) { return _folders.renameFolder(std::move(folder)); }
    QCoro::Task<void> deleteEmptyFolder(MailFolder folder) { return _folders.deleteEmptyFolder(std::move(folder)); }
    QCoro::Task<void> emptyTrash() { return _folders.emptyTrash(); }

    // --- the drafts list ----------------------------------------------------------
    QCoro::Task<void> deleteDraft(Draft draft);

Q_SIGNALS:
    // A short message at the bottom of the window ("Attachment saved.").
    void notice(QString text);

private:
    WorkspaceState &_workspace;
    ConfirmDialogs &_confirms;
    MessageListState _list;
    MessageReader _reader;
    MessageActions _actions;
    FolderActions _folders;
};

} // namespace veltrano
