#pragma once
// The outer object of an account backup file, UTF-8 JSON with exactly these
// members in this order:
//   {"type": "veltrano-encrypted-account-backup", "v": 1,
//    "kdf": "pbkdf2-sha256", "iterations": 600000, "cipher": "aes-256-gcm",
//    "salt": base64 of 16 bytes, "box": base64 of nonce (12) || ciphertext || tag (16)}
// Base64 is RFC 4648 section 4 with padding, decoded strictly.
//
// Parsing stops below the key derivation, so it is cheap enough to run on
// every input a fuzzer makes.

#include <QByteArray>
#include <QByteArrayView>

namespace veltrano {

inline constexpr qsizetype kMaxAccountBackupFileBytes = 524'288;
inline constexpr int kAccountBackupIterations = 600'000;
inline constexpr int kAccountBackupSaltBytes = 16;

struct SealedAccountBackup {
    QByteArray salt;
    QByteArray box;
};

QByteArray writeAccountBackupFile(const SealedAccountBackup &sealed);

// FormatError "This is not a supported account backup." for a file over
// 524,288 bytes, text that is not UTF-8 JSON, or outer members other than
// the seven above with their fixed values; "This account backup is
// damaged." for Base64 that does not decode, a salt that is not 16 bytes,
// or a box of 28 bytes or fewer (nothing to open) or over 524,288.
SealedAccountBackup readAccountBackupFile(QByteArrayView bytes);

} // namespace veltrano
