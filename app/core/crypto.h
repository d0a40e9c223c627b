#pragma once
// Thin helpers over OpenSSL 3 EVP. Keys and outputs are QByteArray; every
// helper either returns a complete result or throws. Tag checks and other
// secret comparisons never short-circuit on the first differing byte.

#include "core/errors.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace veltrano::crypto {

// The library itself failed (allocation, a missing algorithm, no entropy);
// never caused by the data given.
class CryptoFailure : public Failure {
public:
    CryptoFailure() : Failure(QStringLiteral("The cryptographic library failed.")) {}
};

inline constexpr int aes256KeyBytes = 32;
inline constexpr int gcmNonceBytes = 12;
inline constexpr int gcmTagBytes = 16;
inline constexpr int sha256Bytes = 32;

// AES-256-GCM (NIST SP 800-38D) with a 12-byte nonce and a 16-byte tag.
// Returns ciphertext ‖ tag. A key or nonce of another length is an ArgumentError.
QByteArray aes256GcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext,
                         QByteArrayView associatedData);
// Inverse of aes256GcmSeal: takes ciphertext ‖ tag. A tag that does not verify
// throws AuthenticationError and no plaintext is released; input shorter than
// the tag is a FormatError.
QByteArray aes256GcmOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertextAndTag,
                         QByteArrayView associatedData);
// aes256GcmOpen where the `size` bytes of ciphertext ‖ tag lie, without a
// second buffer: returns the plaintext's length, its bytes now at the start.
// When the tag does not verify, the ciphertext's bytes are cleared before
// AuthenticationError.
qsizetype aes256GcmOpenInPlace(QByteArrayView key, QByteArrayView nonce, char *ciphertextAndTag, qsizetype size,
                               QByteArrayView associatedData);

// aes256GcmSeal fed a piece at a time, each piece's ciphertext written where
// the caller says: for texts too large to copy whole once more. The output is
// byte for byte aes256GcmSeal's.
class Aes256GcmSealer {
public:
    Aes256GcmSealer(QByteArrayView key, QByteArrayView nonce, QByteArrayView associatedData);
    ~Aes256GcmSealer();
    Aes256GcmSealer(const Aes256GcmSealer &) = delete;
    Aes256GcmSealer &operator=(const Aes256GcmSealer &) = delete;

    // Writes plaintext.size() bytes of ciphertext to `out`.
    void update(QByteArrayView plaintext, char *out);
    // Writes the gcmTagBytes tag to `out`; nothing may follow.
    void finish(char *out);

private:
    struct Context;
    std::unique_ptr<Context> _context;
};

// HMAC-SHA256 (RFC 2104, test vectors in RFC 4231).
QByteArray hmacSha256(QByteArrayView key, QByteArrayView data);
// PBKDF2 with HMAC-SHA256 as the PRF (RFC 8018 section 5.2).
QByteArray pbkdf2Sha256(QByteArrayView password, QByteArrayView salt, int iterations, int length);
QByteArray sha256(QByteArrayView data);

// SHA-256 over data given in pieces, for files read as a stream; the digest
// equals sha256() of the pieces joined. finish() ends it: add() and finish()
// may not be called after it.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream &) = delete;
    Sha256Stream &operator=(const Sha256Stream &) = delete;

    void add(QByteArrayView data);
    QByteArray finish();

private:
    struct Context;
    std::unique_ptr<Context> _context;
};

// Equal length and equal bytes, in time independent of where they differ.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

// Overwrites the bytes in place (the compiler may not drop the writes). Only
// this copy is cleared: detach or deep-copy before sharing a secret.
void secureClear(QByteArray &bytes);

} // namespace veltrano::crypto
