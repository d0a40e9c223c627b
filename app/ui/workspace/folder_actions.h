#pragma once
// The user's own folders: create, rename and delete an empty custom folder,
// and empty the Trash. Each asks in a dialog first (outside the action
// runner), then runs as one workspace action that calls the server and
// brings the folder list back in line. Names compare ignoring case. Without
// a selected account, create, rename and delete change only the folder list
// held in memory.
//
// No state of its own. Every step that resumes after a wait checks that
// this object still exists (QPointer); Empty Trash also drops its dialog's
// answer when anything started or changed meanwhile (operation counter,
// account, folder).

#ifndef Q_MOC_RUN
#include "mail/access/message_access.h"
#include "ui/confirm_dialogs.h"
#include "ui/workspace/workspace_state.h"
#endif

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace veltrano {

class FolderActions : public QObject {
    Q_OBJECT

public:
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

    struct Inputs {
        // Runs the actions; its pieces below are what the actions change.
        WorkspaceState &workspace;
        MailboxView &view;
        WorkspaceReading &reading;
        WorkspaceAccounts &accounts;
        WorkspaceOfflineCopy &offlineCopy;
        InboxObservation &inbox;
        MailboxRefresh &mailboxRefresh;
        std::shared_ptr<MessageAccess> access;
        ConfirmDialogs &confirms;
        FolderNamer askFolderName;
    };

    explicit FolderActions(Inputs inputs);

    QCoro::Task<void> newFolder();
    QCoro::Task<void> renameFolder(MailFolder folder);
    QCoro::Task<void> deleteEmptyFolder(MailFolder folder);
    QCoro::Task<void> emptyTrash();

private:
    void returnToInbox();

    Inputs _in;
};

} // namespace veltrano
