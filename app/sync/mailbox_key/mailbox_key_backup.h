#pragma once
// A mailbox key as a small passphrase-protected file, and back: the
// passphrase file of data/passphrase_file.h with the type
// "veltrano-mailbox-key-backup", at most 32,768 bytes, a box of 29 to
// 16,384 bytes. The plaintext is the key JSON without "expires". The cipher
// key is that of account backups (AccountBackup::deriveHere: PBKDF2-HMAC-
// SHA256, 600,000 iterations, per-file random salt); the associated data
// kKeyBackupAssociatedData binds the box to this format, so an account
// backup sealed under the same passphrase never opens as a key backup.
//
// Stateless. The derivation and the cipher run on a short-lived worker per
// call. Nothing is stored here: a failed decrypt leaves the device's key as
// it was.

#include "platform/random_source.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace veltrano {

inline constexpr char kKeyBackupAssociatedData[] = "veltrano-mailbox-key-backup-v1";
static_assert(sizeof(kKeyBackupAssociatedData) - 1 == 30);

inline constexpr char16_t kKeyBackupFileName[] = u"veltrano-mailbox-key.veltrano-key";

class MailboxKeyBackup {
public:
    static constexpr qsizetype kMaxFileBytes = 32768;
    static constexpr qsizetype kMaxBoxBytes = 16384;

    // `random` gives the salt and nonce; it must outlive the calls.
    explicit MailboxKeyBackup(RandomSource &random = RandomSource::secure()) : _random(&random) {}

    // The file's bytes for the key text of `mailbox` (an invitation is
    // written as the plain key JSON). Fails on the passphrase and with the
    // key reader's refusals.
    QCoro::Task<QByteArray> encrypt(QString keyText, QString mailbox, QString passphrase) const;
    // The key JSON a file holds, for `mailbox`.
    QCoro::Task<QString> decrypt(QByteArray bytes, QString mailbox, QString passphrase) const;

    // The file's salt and box, or its refusal; no key derivation. For the
    // decrypt worker and the fuzzer.
    static void checkFile(const QByteArray &bytes);

private:
    RandomSource *_random;
};

} // namespace veltrano
