/*
 * Implements the back-up and restore logic behind the key backup screen. choose() and submit()
 * both run through runBusy. submit() first validates the passphrase, then calls restoreKey or
 * saveBackup depending on the mode. These throw FormatError or StateError for user mistakes and
 * let other failures pass through, so runBusy turns each failure into the status sentence using
 * the kinds and fallback given to the base class. A successful restore or a saved backup sets a
 * status, wipes the copied passphrases and emits fieldsCleared() so that the screen empties its
 * fields.
 */
#include "ui/mailbox_settings/key_backup_state.h"

#include "data/backup/account_backup.h"
#include "ui/mailbox_settings/screen_failures.h"

#include <QPointer>

namespace veltrano::mailbox_settings {

namespace {

// Overwrites the characters before the text is released.
void wipe(QString &text)
{
    // Zeros the characters in the string's storage before clear() lets it go.
    text.fill(QChar(u'\0'));
    text.clear();
}

} // namespace

KeyBackupState::KeyBackupState(MailboxKeySetup setup, bool restoreMode, MailboxKeyBackup backup,
                               AttachmentPicker picker, AttachmentExporter exporter, QObject *parent)
    : BusyState(false, ShownKinds::formatAndState,
                QStringLiteral("The backup could not finish. Check the file and device storage, then try again."),
                parent),
      _setup(std::move(setup)), _restoreMode(restoreMode), _backup(backup),
      _picker(std::move(picker)), _exporter(std::move(exporter))
{
}

// The copied passphrases are overwritten with zeros when the state goes.
KeyBackupState::~KeyBackupState() { clearPassphrases(); }

void KeyBackupState::clearPassphrases()
{
    wipe(_passphrase);
    wipe(_confirmation);
}

std::optional<QString> KeyBackupState::chosenFileName() const
{
    return _chosenFile ? std::optional(_chosenFile->name()) : std::nullopt;
}

QString KeyBackupState::title() const
{
    return _restoreMode ? QStringLiteral("Restore shared key") : QStringLiteral("Back up shared key");
}

QString KeyBackupState::protectionNote()
{
    return QStringLiteral("This file protects the shared key for encrypted mailbox settings. It does not back up "
                          "emails, drafts, account passwords or this device\u2019s local storage.");
}

QString KeyBackupState::guidance() const
{
    return _restoreMode ? QStringLiteral("Choose the backup for this same mailbox and server, then enter its "
                                         "passphrase. An existing different key will be preserved.")
                        : QStringLiteral("Choose a separate passphrase of at least 12 characters. You will need both "
                                         "the file and this passphrase to recover the key. Veltrano cannot recover a "
                                         "forgotten passphrase.");
}

QString KeyBackupState::submitLabel() const
{
    return _restoreMode ? QStringLiteral("Restore key") : QStringLiteral("Save encrypted backup");
}

QCoro::Task<void> KeyBackupState::choose()
{
    // Does nothing while busy or in back-up mode.
    if (busy() || !_restoreMode)
        co_return;
    // The picker awaits a dialog, and the state may be destroyed while it is open.
    const QPointer<KeyBackupState> guard(this);
    auto running = runBusy([this, guard]() -> QCoro::Task<void> {
        auto picking = _picker.pick(AttachmentPicker::kKeyBackupLimitBytes);
        std::optional<MailAttachment> picked = co_await std::move(picking);
        // A cancelled pick returns nothing and keeps any file chosen earlier.
        if (guard && picked)
            _chosenFile = std::move(*picked);
    }, QStringLiteral("Choosing the key backup…"));
    co_await std::move(running);
}

QCoro::Task<void> KeyBackupState::submit()
{
    // Clicks during a running action are ignored.
    if (busy())
        co_return;
    auto running = runBusy([this]() -> QCoro::Task<void> {
        // The passphrase is checked before the file or the confirmation.
        AccountBackup::validatePassphrase(_passphrase);
        // The passphrase is passed by value, so each coroutine keeps its own copy across its
        // awaits.
        auto acting = _restoreMode ? restoreKey(_passphrase) : saveBackup(_passphrase);
        co_await std::move(acting);
    }, _restoreMode ? QStringLiteral("Restoring the shared key…") : QStringLiteral("Saving the encrypted backup…"));
    co_await std::move(running);
}

QCoro::Task<void> KeyBackupState::restoreKey(QString passphrase)
{
    // A missing file, a file without bytes and a file with empty bytes all give the same format
    // error, before any decrypting starts.
    if (!_chosenFile || !_chosenFile->bytes() || _chosenFile->bytes()->isEmpty())
        throw FormatError(QStringLiteral("Choose a key backup first."));
    const QPointer<KeyBackupState> guard(this);
    // The setup is copied into a local, so the awaits below do not reach through members of a
    // state that may be gone.
    const MailboxKeySetup setup = _setup;
    auto decrypting = _backup.decrypt(*_chosenFile->bytes(), setup.mailbox(), passphrase);
    QString keyText = co_await std::move(decrypting);
    auto restoring = setup.restore(keyText);
    co_await std::move(restoring);
    // The decrypted key is wiped before the guard is checked, so it is overwritten even if the
    // state was destroyed.
    wipe(keyText);
    if (!guard)
        co_return;
    setStatus(QStringLiteral("Shared key restored. Return to mailbox settings to continue."));
    // Clears the chosen file, so another restore needs a new pick.
    _chosenFile.reset();
    clearPassphrases();
    Q_EMIT fieldsCleared();
}

QCoro::Task<void> KeyBackupState::saveBackup(QString passphrase)
{
    // The mismatch check comes before the key is read, so mismatched passphrases never start an
    // encryption.
    if (passphrase != _confirmation)
        throw FormatError(QStringLiteral("The passphrases do not match."));
    const QPointer<KeyBackupState> guard(this);
    const MailboxKeySetup setup = _setup;
    const AttachmentExporter *exporter = &_exporter;
    auto reading = setup.read();
    const std::optional<ImapExperiment> key = co_await std::move(reading);
    // With no stored key on this device there is nothing to back up; this fails with a StateError.
    if (!key)
        throw StateError(QStringLiteral("Connect mailbox settings before saving a backup."));
    auto encrypting = _backup.encrypt(key->encode(), setup.mailbox(), passphrase);
    const QByteArray bytes = co_await std::move(encrypting);
    // The file gets the fixed backup name, and the size and bytes of the encrypted data.
    auto saving = exporter->save(MailAttachment(QString::fromUtf16(kKeyBackupFileName), bytes.size(),
                                                MailAttachmentExtras{bytes}));
    const bool saved = co_await std::move(saving);
    if (!guard)
        co_return;
    // When the save dialog is cancelled, the passphrases are kept so that the user can try again
    // without typing them again.
    if (!saved) {
        setStatus(QStringLiteral("Save cancelled. No backup was saved."));
        co_return;
    }
    setStatus(
        QStringLiteral("Encrypted key backup saved. Keep the file and passphrase somewhere you can recover them."));
    clearPassphrases();
    Q_EMIT fieldsCleared();
}

} // namespace veltrano::mailbox_settings
