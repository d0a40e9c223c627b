/*
 * Binds the shared passphrase file reader and writer to the account backup's type, its
 * 524,288-byte limits for file and box, and its two failure sentences.
 */
#include "data/backup/account_backup_file.h"

namespace veltrano {
namespace {

// Sentences as in account_backup_failures.h.
constexpr PassphraseFileFormat kFormat{"veltrano-encrypted-account-backup", kMaxAccountBackupFileBytes,
                                       kMaxAccountBackupFileBytes, u"This is not a supported account backup.",
                                       u"This account backup is damaged."};

} // namespace

QByteArray writeAccountBackupFile(const SealedAccountBackup &sealed)
{
    return writePassphraseFile(kFormat, sealed);
}

// All checks and failures come from readPassphraseFile with kFormat.
SealedAccountBackup readAccountBackupFile(QByteArrayView bytes)
{
    return readPassphraseFile(kFormat, bytes);
}

} // namespace veltrano
