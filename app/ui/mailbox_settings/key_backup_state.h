#pragma once
// The key backup screen without widgets, in one of two modes: back-up
// (encrypt the stored mailbox key under a passphrase and hand the file to
// the save dialog) or restore (read a chosen file, decrypt it and install
// the key through MailboxKeySetup::restore). Failures become the status
// sentence; nothing escapes.
//
// The passphrases are mirrored here from the screen's two fields only for
// the length of the screen: they are cleared (fieldsCleared()) after a
// restore or a saved backup and overwritten when the state is destroyed.

#include "domain/files/attachment_exporter.h"
#include "domain/files/attachment_picker.h"
#include "domain/mail_attachment.h"
#include "sync/mailbox_key/mailbox_key_backup.h"
#include "sync/mailbox_key/mailbox_key_setup.h"
#include "ui/mailbox_settings/busy_state.h"

#include <QCoroTask>
#include <optional>

namespace veltrano::mailbox_settings {

class KeyBackupState : public BusyState {
    Q_OBJECT
public:
    static constexpr int kMaxPassphraseChars = 256;

    KeyBackupState(MailboxKeySetup setup, bool restoreMode, MailboxKeyBackup backup, AttachmentPicker picker,
                   AttachmentExporter exporter, QObject *parent = nullptr);
    ~KeyBackupState() override;

    bool restoreMode() const { return _restoreMode; }
    std::optional<QString> chosenFileName() const;

    QString title() const;
    QString email() const { return _setup.account().email(); }
    static QString protectionNote();
    QString guidance() const;
    QString submitLabel() const;

    void setPassphrase(const QString &text) { _passphrase = text; }
    void setConfirmation(const QString &text) { _confirmation = text; }

    // "Choose key backup".
    QCoro::Task<void> choose();
    // The main button.
    QCoro::Task<void> submit();

Q_SIGNALS:
    // Both passphrase fields are to be emptied.
    void fieldsCleared();

private:
    QCoro::Task<void> restoreKey(QString passphrase);
    QCoro::Task<void> saveBackup(QString passphrase);
    void clearPassphrases();

    MailboxKeySetup _setup;
    bool _restoreMode;
    MailboxKeyBackup _backup;
    AttachmentPicker _picker;
    AttachmentExporter _exporter;
    QString _passphrase;
    QString _confirmation;
    std::optional<MailAttachment> _chosenFile;
};

} // namespace veltrano::mailbox_settings
