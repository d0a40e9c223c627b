#pragma once
// The "Create folder" and "Rename folder" dialogs: their title, one text
// field "Folder name", focused at once, and two buttons; Enter does not
// submit. The confirm button gives the text trimmed; "Cancel" or closing
// gives nothing.
//
// Object names: "folderNameDialog", "folderNameTitle", "folderNameField",
// "folderNameCounter", "folderNameCancel", "folderNameConfirm".

#include "ui/workspace/mail_window_state.h"

class QWidget;

namespace veltrano::ui {

QCoro::Task<std::optional<QString>> askFolderName(MailWindowState::FolderNameRequest request, const QWidget *near);

} // namespace veltrano::ui
