#include "ui/qt_confirm_dialogs.h"

#include "ui/dialog_window.h"
#include "ui/outside_text.h"

#include <QCoroSignal>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace veltrano {

QCoro::Task<std::optional<bool>> QtConfirmDialogs::confirm(ConfirmRequest request, const QWidget *near)
{
    // No parent widget: the box belongs to this coroutine alone, so no
    // widget's destruction can delete it while it is awaited. It still
    // opens over `near`'s window.
    auto box = std::make_unique<QMessageBox>();
    box->setObjectName(QStringLiteral("confirmDialog"));
    box->setWindowModality(Qt::ApplicationModal);
    ui::lendWindow(*box, near);
    // The question may name a folder or a message: the server's text.
    ui::setOutsideTexts(*box, request.title, request.title, request.content);
    QPushButton *cancel = box->addButton(request.cancelLabel, QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("confirmDialogCancel"));
    QPushButton *confirm = box->addButton(request.confirmLabel, QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("confirmDialogConfirm"));
    box->setDefaultButton(cancel);
    box->open();
    auto finished = qCoro(box.get(), &QDialog::finished);
    co_await finished;
    // Escape picks the cancel action; a box closed any other way has no
    // clicked button and answers nothing.
    const QAbstractButton *clicked = box->clickedButton();
    if (clicked == confirm)
        co_return true;
    if (clicked == cancel)
        co_return false;
    co_return std::nullopt;
}

} // namespace veltrano
