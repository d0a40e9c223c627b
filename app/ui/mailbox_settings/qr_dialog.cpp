#include "ui/mailbox_settings/qr_dialog.h"

#include "ui/mailbox_settings/qr_code.h"
#include "ui/mailbox_settings/screen_parts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrano::mailbox_settings {

QrDialog::QrDialog(const QString &invitation, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("qrDialog"));
    setWindowTitle(QStringLiteral("Connect another device"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    // The title stands in the dialog itself: a window manager may draw no
    // title bar over a dialog.
    QLabel *title = paragraph(windowTitle(), QStringLiteral("qrTitle"), this);
    QFont headline = title->font();
    headline.setPointSizeF(headline.pointSizeF() * 1.3);
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);
    layout->addWidget(paragraph(QStringLiteral("Use this only if normal sign-in did not connect the device. On your "
                                               "phone, open Mailbox settings sync for this same account, then scan "
                                               "this QR. No camera is needed on this computer."),
                                QStringLiteral("qrGuidance"), this));
    auto *code = new QLabel(this);
    code->setObjectName(QStringLiteral("qrCode"));
    code->setFixedSize(kCodePixels, kCodePixels);
    code->setPixmap(QPixmap::fromImage(paintQr(encodeQr(invitation), kCodePixels)));
    layout->addWidget(code, 0, Qt::AlignHCenter);
    layout->addWidget(paragraph(warning(), QStringLiteral("qrWarning"), this));
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QrDialog::~QrDialog()
{
    // Drop the picture of the key with the dialog.
    if (auto *code = findChild<QLabel *>(QStringLiteral("qrCode")))
        code->clear();
}

// The invitation carries the permanent mailbox key and any device accepts it
// after its "expires" time too, so the warning must not promise an expiry.
QString QrDialog::warning()
{
    return QStringLiteral("This QR carries your private sync key. Anyone who sees this code can read your synced "
                          "settings, so keep it private.");
}

} // namespace veltrano::mailbox_settings
