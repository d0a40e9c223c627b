#pragma once
// "Connect another device": the key's invitation as a QR code for a phone
// to scan. The only screen that shows key material.

#include <QDialog>

namespace veltrano::mailbox_settings {

class QrDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kCodePixels = 280;

    QrDialog(const QString &invitation, QWidget *parent);
    ~QrDialog() override;

    static QString warning();
};

} // namespace veltrano::mailbox_settings
