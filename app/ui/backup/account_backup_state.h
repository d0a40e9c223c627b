#pragma once
// What the account backup screen works on, without widgets: the mode, the
// two passphrase fields, the chosen file, the busy flag and the status
// sentence, and the two actions.
//
// Back up: every account of the vault with its credentials, every identity
// and signature record, the mailbox keys and the appearance, encrypted on a
// worker and saved where the user chooses.
//
// Import: the file is decrypted and every part checked before anything is
// written. Then the merged account list goes to the vault, and the mailbox
// keys, the appearance and the records follow as one unit: when one of them
// fails, the vault, the key slots and the appearance go back to what they
// held before, and the records are never written (they are saved last, in
// one store transaction), so a failed import leaves the device as it was.
//
// The passphrases stay in this object (and the worker that derives the key
// from them); they are never logged, and the fields are emptied after a
// successful action.
//
// UI thread only. The widget calls detach() when it goes away; a running
// action then finishes its writes but touches no field any more.

#include "data/backup/account_backup.h"
#include "data/settings/client_store.h"
#include "data/vaults/account_vault.h"
#include "domain/client_account.h"
#include "domain/files/attachment_exporter.h"
#include "domain/files/attachment_picker.h"
#include "domain/mail_attachment.h"
#include "sync/mailbox_key/imap_key_vault.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <functional>
#include <optional>

namespace veltrano::ui {

struct AccountBackupInputs {
    ClientStore &store;
    AccountVault vault;
    // The workspace's accounts when the screen opened: the base of the merge.
    QList<ClientAccount> accounts;
    ImapKeyVault keyVault;
    // Told the merged list after a successful import.
    std::function<QCoro::Task<void>(QList<ClientAccount>)> onImported;
    // These three must outlive the state.
    const AccountBackup &backup;
    const AttachmentPicker &picker;
    const AttachmentExporter &exporter;
};

class AccountBackupState : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxPassphraseChars = 256;
    static constexpr char16_t kBackupFileName[] = u"veltrano-accounts.veltrano-backup";

    explicit AccountBackupState(AccountBackupInputs inputs, QObject *parent = nullptr);

    bool importMode() const { return _importMode; }
    bool busy() const { return _busy; }
    const QString &passphrase() const { return _passphrase; }
    const QString &confirmation() const { return _confirmation; }
    const std::optional<MailAttachment> &backupFile() const { return _backupFile; }
    const std::optional<QString> &statusMessage() const { return _statusMessage; }

    // Switching forgets the chosen file, the status and both passphrases.
    void setImportMode(bool importMode);
    void setPassphrase(QString text) { _passphrase = std::move(text); }
    void setConfirmation(QString text) { _confirmation = std::move(text); }

    QCoro::Task<void> chooseFile();
    // Import or back up, by the mode.
    QCoro::Task<void> submit();

    // The screen is gone: running actions change no field any more.
    void detach() { _attached = false; }

Q_SIGNALS:
    void changed();

private:
    using Action = std::function<QCoro::Task<void>()>;
    QCoro::Task<void> run(Action action);
    QCoro::Task<void> importBackup();
    QCoro::Task<void> saveBackup();
    void clearPassphrases();

    AccountBackupInputs _in;
    QString _passphrase;
    QString _confirmation;
    bool _importMode = false;
    bool _busy = false;
    bool _attached = true;
    std::optional<MailAttachment> _backupFile;
    std::optional<QString> _statusMessage;
};

} // namespace veltrano::ui
