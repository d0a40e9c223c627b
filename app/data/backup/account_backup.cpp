/*
 * Builds and opens encrypted account backups. encrypt checks the passphrase, writes and
 * size-checks the content, and draws salt and nonce on the calling thread. It then hands copies to
 * a worker running sealContent, which rereads the content, derives the key, seals the content and
 * writes the file. decrypt checks the passphrase and size, then a worker runs openFile, which
 * parses the outer file, derives the key, opens the box and reads the content. openFile clears the
 * key on failure as well as on success.
 */
#include "data/backup/account_backup.h"

#include "core/async/worker.h"
#include "core/crypto.h"
#include "data/backup/account_backup_content.h"
#include "data/backup/account_backup_failures.h"

namespace veltrano {
namespace {

QByteArrayView associatedData()
{
    // The length leaves out the array's terminating NUL, so exactly the 26 text bytes are
    // authenticated.
    return QByteArrayView(kAccountBackupAssociatedData, sizeof(kAccountBackupAssociatedData) - 1);
}

qsizetype codePoints(const QString &text)
{
    qsizetype count = 0;
    // Counts a high surrogate followed by a low one as one code point, and a lone surrogate as one
    // too. Example: "a" plus an emoji is 3 UTF-16 units but 2 code points.
    for (qsizetype i = 0; i < text.size(); ++i, ++count) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    }
    return count;
}

// The checks a read makes of the content, run before anything is encrypted:
// a file that could never be opened is not written. Exactly those: what a
// read accepts is written, so the appearance is carried as it is, as a read
// carries it.
void requireRestorable(QByteArrayView content)
{
    try {
        readAccountBackupContent(content);
    } catch (const FormatError &) {
        throw account_backup::notRestorable();
    }
}

QByteArray sealContent(const QByteArray &content, QString passphrase, QByteArray salt, QByteArray nonce)
{
    requireRestorable(content);
    QByteArray key = AccountBackup::deriveHere(passphrase, salt);
    const QByteArray sealed = crypto::aes256GcmSeal(key, nonce, content, associatedData());
    crypto::secureClear(key);
    // The nonce goes in front of the sealed bytes, which is the box layout that
    // readAccountBackupFile expects.
    return writeAccountBackupFile({salt, nonce + sealed});
}

AccountBackupBundle openFile(QByteArray bytes, QString passphrase)
{
    const SealedAccountBackup sealed = readAccountBackupFile(bytes);
    QByteArray key = AccountBackup::deriveHere(passphrase, sealed.salt);
    try {
        AccountBackupBundle bundle = AccountBackup::open(sealed, key);
        crypto::secureClear(key);
        return bundle;
    } catch (...) {
        crypto::secureClear(key);
        throw;
    }
}

} // namespace

void AccountBackup::validatePassphrase(const QString &passphrase)
{
    // A code point takes at most two units, so 256 code points fit in 512 units. A text over 1,024
    // units has over 512 code points, so this early exit never refuses a passphrase that the count
    // would accept.
    if (passphrase.size() > 1024)
        throw account_backup::passphraseRefused();
    const qsizetype count = codePoints(passphrase);
    if (count < 12 || count > 256)
        throw account_backup::passphraseRefused();
}

QByteArray AccountBackup::deriveHere(const QString &passphrase, QByteArrayView salt)
{
    QByteArray password = passphrase.toUtf8();
    QByteArray key = crypto::pbkdf2Sha256(password, salt, kAccountBackupIterations, crypto::aes256KeyBytes);
    crypto::secureClear(password);
    return key;
}

QCoro::Task<QByteArray> AccountBackup::derive(QString passphrase, QByteArray salt)
{
    co_return co_await async::runOnWorker(
        [](QString passphrase, QByteArray salt) { return deriveHere(passphrase, salt); }, passphrase, salt);
}

AccountBackupBundle AccountBackup::open(const SealedAccountBackup &sealed, QByteArrayView key)
{
    QByteArray content = openPassphraseBox(sealed, key, associatedData());
    // Before parsing: a box may hold twice the content a backup can have.
    if (content.size() > kMaxAccountBackupContentBytes)
        throw account_backup::damaged();
    AccountBackupBundle bundle = readAccountBackupContent(content);
    crypto::secureClear(content);
    return bundle;
}

QCoro::Task<QByteArray> AccountBackup::encrypt(QList<ClientAccount> accounts, std::vector<ClientRecord> records,
                                               QString passphrase, json::Json appearance,
                                               std::map<QString, QString> mailboxKeys) const
{
    validatePassphrase(passphrase);
    QByteArray content = writeAccountBackupContent(accounts, records, appearance, mailboxKeys, _clock->now());
    if (content.size() > kMaxAccountBackupContentBytes)
        throw account_backup::tooLarge();
    // Drawn here: the injected source belongs to this thread.
    QByteArray salt = _random->bytes(kAccountBackupSaltBytes);
    QByteArray nonce = _random->bytes(crypto::gcmNonceBytes);
    // sealContent takes its arguments by value, so the worker operates on its own copies.
    co_return co_await async::runOnWorker(sealContent, content, passphrase, salt, nonce);
}

QCoro::Task<AccountBackupBundle> AccountBackup::decrypt(QByteArray bytes, QString passphrase) const
{
    validatePassphrase(passphrase);
    // The file reader repeats this limit; testing it here refuses an oversized file before a
    // worker starts.
    if (bytes.size() > kMaxAccountBackupFileBytes)
        throw account_backup::notSupported();
    co_return co_await async::runOnWorker(openFile, bytes, passphrase);
}

} // namespace veltrano
