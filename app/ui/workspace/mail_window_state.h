#pragma once
// The mail window's own rules over the workspace state, without widgets:
// the list's filters, search and sort order and its older pages; opening a
// message in the reading pane (reuse or read again, the saved-copy
// fallback, one automatic re-open after a transient failure, read updates
// in strict order) and saving its attachments; the single-message actions
// (move, delete permanently, read and starred marks) and the Delete key.
//
// Implemented by topic:
//   mail_window_state.cpp   list filters, older pages, folder choice,
//                           closing, back and the Delete key;
//   message_reading.cpp     opening, the reader retry, read updates,
//                           attachments;
//   message_actions.cpp     moves, permanent deletes and marks;
//   batch_actions.cpp       the selection toolbar's actions on up to 100
//                           selected messages;
//   folder_actions.cpp      create, rename and delete a folder, empty Trash.
//
// Every action runs through WorkspaceState::run(); every step that resumes
// after a wait checks that this object still exists (QPointer) and, where
// it changes what is shown, that the same account is still selected.

#ifndef Q_MOC_RUN
#include "mail/access/message_access.h"
#include "platform/file_dialogs.h"
#include "ui/confirm_dialogs.h"
#include "ui/workspace/message_list_rules.h"
#include "ui/workspace/workspace_state.h"
#endif

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace veltrano {

class MailWindowState : public QObject {
    Q_OBJECT

public:
    // The "Move to folder" dialog: one option per folder; the chosen path,
    // or nothing when it was closed.
    using FolderChooser =
        std::function<QCoro::Task<std::optional<QString>>(QList<MailFolder> candidates, QString title)>;
    // A dialog with one text field "Folder name": the text trimmed, or
    // nothing when it was cancelled or closed.
    struct FolderNameRequest {
        QString title;
        QString confirmLabel;
        QString text{};
        // With a limit the field shows a character counter.
        std::optional<int> maxLength{};
    };
    using FolderNamer = std::function<QCoro::Task<std::optional<QString>>(FolderNameRequest request)>;
    // The folders the selection toolbar offers, as found when it is drawn.
    struct SelectionFolders {
        std::optional<QString> archive; // not offered in the archive itself
        std::optional<QString> junk;    // not offered in the junk folder itself
        std::optional<QString> trash;
        bool inTrash = false;
    };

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

    enum class Chip { all, unread, starred };

    static constexpr qint64 kAttachmentLimit = 10'485'760;
    // The gateway's batch operations take 1 to 100 messages.
    static constexpr int kMaxSelected = 100;
    static constexpr std::chrono::milliseconds kFirstRetry{15'000};
    static constexpr std::chrono::milliseconds kLaterRetry{5'000};

    explicit MailWindowState(Inputs inputs, QObject *parent = nullptr);
    ~MailWindowState() override;

    WorkspaceState &workspace() const { return _in.workspace; }

    // --- the list ------------------------------------------------------------
    MessageListFilter filter() const;
    QList<MailItem> visibleMessages() const;
    QList<Draft> visibleDrafts() const;
    bool unreadOnly() const { return _unreadOnly; }
    bool starredOnly() const { return _starredOnly; }
    MailSort sortOrder() const { return _sort; }
    ListFooter footer() const;
    EmptyListState emptyState() const;
    // Every change leaves selection mode.
    void setSearchText(QString text);
    void chooseChip(Chip chip);
    void setSortOrder(MailSort order);
    // Selection mode on with no message selected, the open message closed.
    void startSelection();
    // Enters selection mode when it is off (closing the open message), then
    // selects or unselects the message; past kMaxSelected shown selected
    // messages it shows a banner and selects nothing.
    void toggleSelection(const MailItem &item);
    // The first kMaxSelected shown messages replace the selection.
    void selectAllShown();
    // The shown messages that are selected, in display order. Selected
    // messages that are no longer shown (a refresh or a filter hid them)
    // stay selected but are neither counted nor acted on.
    QList<MailItem> batchItems() const;
    QCoro::Task<void> loadOlder();
    // Clears the filters too; the sort order stays.
    QCoro::Task<void> chooseFolder(QString path);
    // "Inbox" when no folder matches; "Drafts" in the drafts view.
    QString folderName() const;
    // The Trash is shown (Empty Trash belongs in the header).
    bool showsTrash() const;
    QString statusLine() const;

    // --- the reading pane -----------------------------------------------------
    QCoro::Task<void> openMessage(MailItem item, bool automaticRetry = false);
    void closeMessage();
    const std::optional<QString> &readerFailure() const { return _readerFailure; }
    bool readerRetryPending() const { return _readerRetry != nullptr; }
    QCoro::Task<void> saveAttachment(MailItem item, int index);
    // Position (1-based) and size of the open message's loaded
    // conversation; nothing below two messages.
    std::optional<std::pair<int, int>> conversationPosition() const;
    QCoro::Task<void> openInConversation(int step);

    // --- message actions --------------------------------------------------------
    // Without a target the folder dialog asks.
    QCoro::Task<void> move(MailItem item, std::optional<QString> target = std::nullopt);
    QCoro::Task<void> deletePermanently(MailItem item);
    QCoro::Task<void> flag(MailItem item, std::optional<bool> read, std::optional<bool> starred);
    void showMovedItems(const QList<MailItem> &items, const QString &destination);
    // The folders a message may move to, in the familiar order.
    QList<MailFolder> moveCandidates(const MailItem &item) const;

    // --- batch actions on the selection (batch_actions.cpp) -------------------
    SelectionFolders selectionFolders() const;
    // Exactly one mark is given.
    QCoro::Task<void> batchFlag(std::optional<bool> read, std::optional<bool> starred);
    // To the first candidate folder with `role`, or without it to the folder
    // the dialog gives.
    QCoro::Task<void> batchMove(std::optional<QString> role);
    QCoro::Task<void> batchDeletePermanently();

    // --- folder actions (folder_actions.cpp) ----------------------------------
    QCoro::Task<void> newFolder();
    QCoro::Task<void> renameFolder(MailFolder folder);
    QCoro::Task<void> deleteEmptyFolder(MailFolder folder);
    QCoro::Task<void> emptyTrash();

    // The explicit refresh of F5 and the pull gesture: the current folder
    // from the server, unless an action runs.
    QCoro::Task<void> refresh();

    // --- keyboard and back --------------------------------------------------------
    QCoro::Task<void> deleteFromKeyboard();
    // The platform's back request; true when the page may close.
    bool back();

Q_SIGNALS:
    // A short message at the bottom of the window ("Attachment saved.").
    void notice(QString text);

private:
    void scheduleReaderRetry(MailItem item, QString accountId, int attempts);
    void queueReadUpdate(ClientAccount account, MailItem item);
    QCoro::Task<void> openStep(MailItem item, bool automaticRetry, bool *showedBody);
    QCoro::Task<std::optional<MailItem>> savedCopyOf(ClientAccount account, MailItem item);
    QCoro::Task<void> readUpdate(ClientAccount account, MailItem item);
    QCoro::Task<void> saveAttachmentStep(MailItem item, int index);
    bool sameAccount(const QString &accountId) const;
    // After a dialog: nothing started, same account, selection mode on and
    // every item still selected and shown.
    bool batchStillHolds(const QString &accountId, int counter, const QList<MailItem> &items) const;
    void returnToInbox();
    // After the server moved or deleted the messages: the offline copy, the
    // list, the counts and the reading pane follow.
    QCoro::Task<void> settleMove(ClientAccount account, QList<MailItem> items, QString destination);
    QCoro::Task<void> settleDelete(ClientAccount account, QList<MailItem> items);

    Inputs _in;
    bool _unreadOnly = false;
    bool _starredOnly = false;
    MailSort _sort = MailSort::newest;
    std::optional<QString> _readerFailure;
    std::unique_ptr<ClockTimer> _readerRetry;
    // Account id, folder path and identity key, joined by U+001F.
    QSet<QString> _refetchedForLinks;
};

} // namespace veltrano
