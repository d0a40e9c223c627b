#pragma once
// The outer object of an account backup file: the passphrase file of
// passphrase_file.h with the type "veltrano-encrypted-account-backup", at
// most 524,288 bytes, and a box of at most 524,288 bytes.

#include "data/backup/passphrase_file.h"

#include <QByteArray>
#include <QByteArrayView>

namespace veltrano {

inline constexpr qsizetype kMaxAccountBackupFileBytes = 524'288;
inline constexpr int kAccountBackupIterations = kPassphraseFileIterations;
inline constexpr int kAccountBackupSaltBytes = kPassphraseFileSaltBytes;

using SealedAccountBackup = SealedPassphraseFile;

QByteArray writeAccountBackupFile(const SealedAccountBackup &sealed);

// FormatError "This is not a supported account backup." for a file over
// 524,288 bytes, text that is not UTF-8 JSON, or outer members other than
// the seven with their fixed values; "This account backup is damaged." for
// Base64 that does not decode, a salt that is not 16 bytes, or a box of 28
// bytes or fewer (nothing to open) or over 524,288.
SealedAccountBackup readAccountBackupFile(QByteArrayView bytes);

} // namespace veltrano
