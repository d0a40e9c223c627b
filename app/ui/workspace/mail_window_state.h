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
// frame's texts (folder name, status line). Widgets and tests call the
// piece they use, which this object hands out.
//
// Every action runs through WorkspaceState::run(); every step that resumes
// after a wait checks that its piece still exists (QPointer) and, where it
// changes what is shown, that the same account is still selected. The
// pieces live exactly as long as this object. Each is given the workspace's
// pieces it uses (the view, the reading, the accounts, ...) and keeps the
// workspace only for the runner, the banner, redraw() and the schedulers.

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

    // --- the pieces --------------------------------------------------------------
    MessageListState &messageListState() { return _list; }
    const MessageListState &messageListState() const { return _list; }
    MessageReader &messageReader() { return _reader; }
    const MessageReader &messageReader() const { return _reader; }
    MessageActions &messageActions() { return _actions; }
    const MessageActions &messageActions() const { return _actions; }
    FolderActions &folderActions() { return _folders; }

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
