#pragma once
// Account backup files: every account of the device with its credentials,
// sender names, signatures, the appearance part and mailbox keys, encrypted
// under a passphrase (PBKDF2-HMAC-SHA256, 600,000 iterations, AES-256-GCM).
// The file format is in account_backup_file.h, the encrypted content in
// account_backup_content.h.
//
// The key derivation takes a noticeable fraction of a second, so it never
// runs on the calling (UI) thread: encryption, after the content text is
// built, and all of decryption run in one short-lived worker each, which
// gets copies of its inputs and returns one value.
//
// Every failure is a FormatError with the sentence the backup screen shows
// (account_backup_failures.h). A failed read hands back nothing; a write
// whose content a read would refuse produces no file.

#include "core/json.h"
#include "data/backup/account_backup_bundle.h"
#include "data/backup/account_backup_file.h"
#include "platform/clock.h"
#include "platform/random_source.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <map>
#include <vector>

namespace veltrano {

// Associated data of every account backup's cipher (26 ASCII bytes): binds
// the box to this format, so no other file sealed under the same passphrase
// opens as an account backup.
inline constexpr char kAccountBackupAssociatedData[] = "veltrano-account-backup-v1";
static_assert(sizeof(kAccountBackupAssociatedData) - 1 == 26);

class AccountBackup {
public:
    // `clock` gives "createdAt"; `random` the salt and nonce. Both must
    // outlive the calls.
    explicit AccountBackup(Clock &clock = Clock::system(), RandomSource &random = RandomSource::secure())
        : _clock(&clock), _random(&random)
    {
    }

    // The bytes of a new backup file. Records of kinds other than identity
    // and signature are left out. Fails on the passphrase, with "This
    // account backup is too large." for content over 262,144 bytes, and
    // with a refusal when the content could not be restored (the checks of
    // decrypt and of the appearance import).
    QCoro::Task<QByteArray> encrypt(QList<ClientAccount> accounts, std::vector<ClientRecord> records,
                                    QString passphrase, json::Json appearance,
                                    std::map<QString, QString> mailboxKeys) const;

    QCoro::Task<AccountBackupBundle> decrypt(QByteArray bytes, QString passphrase) const;

    // At most 1,024 UTF-16 units (a cheap first test) and 12 to 256 code
    // points; otherwise "Use a passphrase of 12 to 256 characters.".
    static void validatePassphrase(const QString &passphrase);

    // PBKDF2-HMAC-SHA256 of the passphrase's UTF-8 with `salt`, 600,000
    // iterations, 32 bytes, on a worker. Mailbox key backups use it with a
    // salt of their own.
    static QCoro::Task<QByteArray> derive(QString passphrase, QByteArray salt);
    // The same on the calling thread, for code that already runs on a worker.
    static QByteArray deriveHere(const QString &passphrase, QByteArrayView salt);

    // Opens a parsed file with its derived key and reads the content: the
    // part of decrypt below the key derivation.
    static AccountBackupBundle open(const SealedAccountBackup &sealed, QByteArrayView key);

private:
    Clock *_clock;
    RandomSource *_random;
};

} // namespace veltrano
