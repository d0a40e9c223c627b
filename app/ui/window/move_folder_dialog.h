#pragma once
// The "Move to folder" dialog: the title above one option per folder,
// labelled with the folder's name; the chosen path, or nothing when it was
// closed otherwise (Escape, the window's close button).
//
// Object names: "moveFolderDialog", "moveFolderTitle", the options' box
// "moveFolderOptions" and each option "moveFolderOption" (property "path").

#include "domain/mail_folder.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class QWidget;

namespace veltrano::ui {

QCoro::Task<std::optional<QString>> chooseMoveFolder(QList<MailFolder> candidates, const QWidget *near,
                                                     QString title = QStringLiteral("Move to folder"));

} // namespace veltrano::ui
