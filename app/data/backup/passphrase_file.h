#pragma once
// The outer object shared by the passphrase-protected files (account
// backups, mailbox key backups): UTF-8 JSON with exactly these members in
// this order:
//   {"type": <the format's type>, "v": 1,
//    "kdf": "pbkdf2-sha256", "iterations": 600000, "cipher": "aes-256-gcm",
//    "salt": base64 of 16 bytes, "box": base64 of nonce (12) || ciphertext || tag (16)}
// Base64 is RFC 4648 section 4 with padding, decoded strictly. The cipher
// key is PBKDF2-HMAC-SHA256 of the passphrase with the salt.
//
// Parsing stops below the key derivation, so it is cheap enough to run on
// every input a fuzzer makes.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace veltrano {

inline constexpr int kPassphraseFileIterations = 600'000;
inline constexpr int kPassphraseFileSaltBytes = 16;

struct PassphraseFileFormat {
    const char *type;
    qsizetype maxFileBytes;
    qsizetype maxBoxBytes;
    // The FormatError sentences of a file that is not of this format, and of
    // one whose salt or box is wrong.
    const char16_t *notSupported;
    const char16_t *damaged;
};

struct SealedPassphraseFile {
    QByteArray salt;
    QByteArray box;
};

QByteArray writePassphraseFile(const PassphraseFileFormat &format, const SealedPassphraseFile &sealed);

// `notSupported` for a file over the format's size, text that is not UTF-8
// JSON, or outer members other than the seven above with their fixed
// values; `damaged` for Base64 that does not decode, a salt that is not 16
// bytes, or a box of 28 bytes or fewer (nothing to open) or over the
// format's limit.
SealedPassphraseFile readPassphraseFile(const PassphraseFileFormat &format, QByteArrayView bytes);

// The plaintext of a read file's box under the derived key. A box that does
// not authenticate (a wrong passphrase or an altered file) is a FormatError
// "The passphrase is incorrect or the backup is damaged.".
QByteArray openPassphraseBox(const SealedPassphraseFile &sealed, QByteArrayView key, QByteArrayView associatedData);

} // namespace veltrano
