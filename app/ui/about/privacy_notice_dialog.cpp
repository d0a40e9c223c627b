/*
 * Builds and opens a dialog that shows the bundled privacy notice as read-only plain text with a
 * single Close button.
 */
#include "ui/about/privacy_notice_dialog.h"

#include "ui/theme/app_assets.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrano::about {

void showPrivacyNotice(QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("privacyNoticeDialog"));
    dialog->setWindowTitle(QStringLiteral("Privacy notice"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->resize(560, 620);
    auto *layout = new QVBoxLayout(dialog);
    auto *text = new QPlainTextEdit(dialog);
    text->setObjectName(QStringLiteral("privacyNoticeText"));
    text->setReadOnly(true);
    text->setPlainText(AppAssets::privacyNotice());
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    buttons->button(QDialogButtonBox::Close)->setObjectName(QStringLiteral("privacyNoticeClose"));
    // Close emits rejected, which rejects the dialog. With WA_DeleteOnClose set above, the dialog
    // then deletes itself, so the caller neither keeps nor frees it.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->open();
}

} // namespace veltrano::about
