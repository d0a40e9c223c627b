/*
 * Turns a mailbox key into a passphrase-protected file and back. Both directions pass the key
 * through ImapExperiment::parse and encode, so only valid key JSON for the given mailbox is sealed
 * or returned. Passphrase checks, random draws and size checks run on the calling thread; the key
 * derivation and the cipher run on a worker through sealKey and openKey.
 */
#include "sync/mailbox_key/mailbox_key_backup.h"

#include "core/async/worker.h"
#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "data/backup/account_backup.h"
#include "data/backup/passphrase_file.h"
#include "sync/mailbox_key/imap_experiment.h"

namespace veltrano {
namespace {

constexpr PassphraseFileFormat kFormat{"veltrano-mailbox-key-backup", MailboxKeyBackup::kMaxFileBytes,
                                       MailboxKeyBackup::kMaxBoxBytes, u"This is not a supported key backup.",
                                       u"This key backup is damaged."};

QByteArray associatedData()
{
    return QByteArray(kKeyBackupAssociatedData);
}

// The derived key and the plaintext are cleared after sealing. The file holds the salt, and the
// nonce followed by the sealed bytes as its box.
QByteArray sealKey(QString keyJson, QString passphrase, QByteArray salt, QByteArray nonce)
{
    QByteArray key = AccountBackup::deriveHere(passphrase, salt);
    QByteArray plaintext = keyJson.toUtf8();
    const QByteArray sealed = crypto::aes256GcmSeal(key, nonce, plaintext, associatedData());
    crypto::secureClear(key);
    crypto::secureClear(plaintext);
    return writePassphraseFile(kFormat, {salt, nonce + sealed});
}

// The derived key is cleared both when the box fails to open and when it opens. A plaintext that
// is not valid UTF-8 is reported with the damaged sentence.
QString openKey(QByteArray bytes, QString mailbox, QString passphrase)
{
    const SealedPassphraseFile sealed = readPassphraseFile(kFormat, bytes);
    QByteArray key = AccountBackup::deriveHere(passphrase, sealed.salt);
    QByteArray plaintext;
    try {
        plaintext = openPassphraseBox(sealed, key, associatedData());
    } catch (...) {
        crypto::secureClear(key);
        throw;
    }
    crypto::secureClear(key);
    const std::optional<QString> text = encoding::decodeUtf8(plaintext);
    crypto::secureClear(plaintext);
    if (!text)
        throw FormatError(QString::fromUtf16(kFormat.damaged));
    // Parsing again checks that the key belongs to this mailbox, and encoding drops extra members
    // such as expires.
    return ImapExperiment::parse(*text, mailbox).encode();
}

} // namespace

void MailboxKeyBackup::checkFile(const QByteArray &bytes)
{
    readPassphraseFile(kFormat, bytes);
}

QCoro::Task<QByteArray> MailboxKeyBackup::encrypt(QString keyText, QString mailbox, QString passphrase) const
{
    AccountBackup::validatePassphrase(passphrase);
    // Normalising here refuses key text for another mailbox before any random bytes are drawn or
    // any worker starts.
    const QString keyJson = ImapExperiment::parse(keyText, mailbox).encode();
    // Drawn here: the injected source belongs to this thread.
    const QByteArray salt = _random->bytes(kPassphraseFileSaltBytes);
    const QByteArray nonce = _random->bytes(crypto::gcmNonceBytes);
    if (salt.size() != kPassphraseFileSaltBytes || nonce.size() != crypto::gcmNonceBytes)
        throw crypto::CryptoFailure();
    co_return co_await async::runOnWorker(sealKey, keyJson, passphrase, salt, nonce);
}

QCoro::Task<QString> MailboxKeyBackup::decrypt(QByteArray bytes, QString mailbox, QString passphrase) const
{
    AccountBackup::validatePassphrase(passphrase);
    // An oversized file is refused before a worker starts or any key derivation runs.
    if (bytes.size() > kMaxFileBytes)
        throw FormatError(QString::fromUtf16(kFormat.notSupported));
    co_return co_await async::runOnWorker(openKey, bytes, mailbox, passphrase);
}

} // namespace veltrano
