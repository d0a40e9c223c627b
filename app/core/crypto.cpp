/*
 * Wraps OpenSSL EVP for AES-256-GCM, HMAC-SHA256, PBKDF2 and SHA-256. Each GCM operation first
 * checks the key and nonce lengths and then builds a fresh context through gcmContext. It feeds
 * any associated data before the text through the chunking update helper, and ends by reading or
 * checking the tag. Every OpenSSL return code passes through require, which throws CryptoFailure
 * on anything other than 1. Contexts are held in unique_ptrs with the library's free function, so
 * a throw partway through releases them. The copying and in-place decryption paths share openInto.
 */
#include "core/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace veltrano::crypto {

namespace {

// unique_ptr deleter, so a cipher context is freed on every exit path, including a throw from
// require.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char *bytesOf(QByteArrayView view)
{
    // OpenSSL wants a valid pointer even for zero lengths.
    static const unsigned char empty = 0;
    // An empty view may carry a null data(). The static byte gives OpenSSL a non-null pointer, and
    // the zero length means it is never read.
    return view.isEmpty() ? &empty : reinterpret_cast<const unsigned char *>(view.data());
}

void require(int ok)
{
    // EVP calls report success as 1; both 0 and negative values become CryptoFailure.
    if (ok != 1)
        throw CryptoFailure();
}

void checkKeyAndNonce(QByteArrayView key, QByteArrayView nonce)
{
    // Checked before any context exists, so a wrong size is an ArgumentError, never a
    // CryptoFailure.
    if (key.size() != aes256KeyBytes)
        throw ArgumentError(QStringLiteral("AES-256-GCM needs a 32-byte key."));
    if (nonce.size() != gcmNonceBytes)
        throw ArgumentError(QStringLiteral("AES-256-GCM needs a 12-byte nonce."));
}

CipherContext gcmContext(bool encrypt, QByteArrayView key, QByteArrayView nonce)
{
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw CryptoFailure();
    // The EVP context keeps its own key schedule and cleanses it on free.
    require(EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0));
    // Sits between the two init calls. The first init picks the cipher so that this control
    // applies, and the second supplies the key and nonce once the length is fixed.
    require(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, gcmNonceBytes, nullptr));
    require(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce), encrypt ? 1 : 0));
    return ctx;
}

// EVP takes int lengths; feed larger inputs in pieces. GCM is a stream mode,
// so output length equals input length. out may be null for associated data.
void update(EVP_CIPHER_CTX *ctx, unsigned char *out, QByteArrayView in)
{
    // 2^30 fits in an int. Example: a 3 GiB input goes in three calls of 2^30 bytes each.
    constexpr qsizetype chunk = qsizetype(1) << 30;
    qsizetype done = 0;
    while (done < in.size()) {
        const int n = int(std::min(chunk, in.size() - done));
        int written = 0;
        // `written` is not used, because GCM emits exactly n bytes per call, which keeps out +
        // done in step with the input. A null `out` makes OpenSSL take the bytes as associated
        // data.
        require(EVP_CipherUpdate(ctx, out ? out + done : nullptr, &written, bytesOf(in) + done, n));
        done += n;
    }
}

} // namespace

// Associated data goes in first, because GCM accepts it only before any text.
QByteArray aes256GcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext,
                         QByteArrayView associatedData)
{
    checkKeyAndNonce(key, nonce);
    CipherContext ctx = gcmContext(true, key, nonce);
    if (!associatedData.isEmpty())
        update(ctx.get(), nullptr, associatedData);
    // Reserves room for the tag after the ciphertext. Example: a 5-byte plaintext gives 21 bytes,
    // with the tag at offset 5.
    QByteArray out(plaintext.size() + gcmTagBytes, Qt::Uninitialized);
    auto *data = reinterpret_cast<unsigned char *>(out.data());
    update(ctx.get(), data, plaintext);
    int finalBytes = 0;
    // Final adds no ciphertext in GCM (finalBytes stays 0) but completes the tag, which GET_TAG
    // then copies into the reserved 16 bytes.
    require(EVP_CipherFinal_ex(ctx.get(), data + plaintext.size(), &finalBytes));
    require(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, gcmTagBytes, data + plaintext.size()));
    return out;
}

namespace {

// Opens ciphertext ‖ tag into `out` (which may be the ciphertext itself);
// returns false, with `out` cleared, when the tag does not verify.
bool openInto(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertextAndTag,
              QByteArrayView associatedData, unsigned char *out)
{
    checkKeyAndNonce(key, nonce);
    // Example: a 15-byte input cannot hold a tag and is a FormatError; exactly 16 bytes opens to
    // an empty plaintext.
    if (ciphertextAndTag.size() < gcmTagBytes)
        throw FormatError(QStringLiteral("Encrypted data is incomplete."));
    const QByteArrayView ciphertext = ciphertextAndTag.first(ciphertextAndTag.size() - gcmTagBytes);
    // EVP's tag setter takes a non-const pointer; give it a copy.
    unsigned char tag[gcmTagBytes];
    // The tag is the last 16 bytes, starting right after the ciphertext.
    std::copy_n(bytesOf(ciphertextAndTag) + ciphertext.size(), gcmTagBytes, tag);

    CipherContext ctx = gcmContext(false, key, nonce);
    if (!associatedData.isEmpty())
        update(ctx.get(), nullptr, associatedData);
    // Decrypts before the tag is verified. `out` may be the ciphertext itself, because GCM writes
    // each byte at the offset it reads from.
    update(ctx.get(), out, ciphertext);
    // The expected tag must be set before final, which is the call that compares it.
    require(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, gcmTagBytes, tag));
    int finalBytes = 0;
    // Any failure of final, a tag mismatch included, is reported as false and becomes
    // AuthenticationError in the callers.
    if (EVP_CipherFinal_ex(ctx.get(), out + ciphertext.size(), &finalBytes) != 1) {
        // Unauthenticated plaintext must not leak, not even in freed memory.
        OPENSSL_cleanse(out, size_t(ciphertext.size()));
        return false;
    }
    return true;
}

} // namespace

QByteArray aes256GcmOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertextAndTag,
                         QByteArrayView associatedData)
{
    // std::max keeps the size from going negative for input shorter than the tag. Example: a
    // 10-byte input gets a 0-byte buffer, and openInto throws FormatError before writing.
    QByteArray out(std::max<qsizetype>(ciphertextAndTag.size() - gcmTagBytes, 0), Qt::Uninitialized);
    if (!openInto(key, nonce, ciphertextAndTag, associatedData, reinterpret_cast<unsigned char *>(out.data())))
        throw AuthenticationError();
    return out;
}

qsizetype aes256GcmOpenInPlace(QByteArrayView key, QByteArrayView nonce, char *ciphertextAndTag, qsizetype size,
                               QByteArrayView associatedData)
{
    auto *data = reinterpret_cast<unsigned char *>(ciphertextAndTag);
    // On success the plaintext fills the first size - 16 bytes. On failure, openInto has already
    // cleansed the decrypted bytes.
    if (!openInto(key, nonce, QByteArrayView(ciphertextAndTag, size), associatedData, data))
        throw AuthenticationError();
    // Example: 48 bytes of ciphertext and tag give a 32-byte plaintext.
    return size - gcmTagBytes;
}

// Keeps the OpenSSL type out of the header. The cipher context carries the GCM state from one
// update call to the next.
struct Aes256GcmSealer::Context {
    CipherContext cipher;
};

Aes256GcmSealer::Aes256GcmSealer(QByteArrayView key, QByteArrayView nonce, QByteArrayView associatedData)
{
    checkKeyAndNonce(key, nonce);
    // Associated data is fed once here, so every later update is text, in the same order as
    // aes256GcmSeal.
    _context = std::make_unique<Context>(Context{gcmContext(true, key, nonce)});
    if (!associatedData.isEmpty())
        crypto::update(_context->cipher.get(), nullptr, associatedData);
}

Aes256GcmSealer::~Aes256GcmSealer() = default;

void Aes256GcmSealer::update(QByteArrayView plaintext, char *out)
{
    // Each piece's ciphertext is as long as the piece. GCM keeps its counter between calls, so
    // splitting the text never changes the output.
    crypto::update(_context->cipher.get(), reinterpret_cast<unsigned char *>(out), plaintext);
}

void Aes256GcmSealer::finish(char *out)
{
    auto *tag = reinterpret_cast<unsigned char *>(out);
    int finalBytes = 0;
    // `out` must have room for gcmTagBytes. Final completes the tag without writing, and GET_TAG
    // then fills those bytes.
    require(EVP_CipherFinal_ex(_context->cipher.get(), tag, &finalBytes));
    require(EVP_CIPHER_CTX_ctrl(_context->cipher.get(), EVP_CTRL_GCM_GET_TAG, gcmTagBytes, tag));
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data)
{
    QByteArray out(sha256Bytes, Qt::Uninitialized);
    size_t written = 0;
    // One-shot HMAC that writes into `out` and returns null on failure; `written` must then be
    // exactly 32.
    unsigned char *result = EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, bytesOf(key), size_t(key.size()),
                                      bytesOf(data), size_t(data.size()),
                                      reinterpret_cast<unsigned char *>(out.data()), size_t(out.size()), &written);
    if (!result || written != size_t(sha256Bytes))
        throw CryptoFailure();
    return out;
}

QByteArray pbkdf2Sha256(QByteArrayView password, QByteArrayView salt, int iterations, int length)
{
    if (iterations < 1 || length < 1)
        throw ArgumentError(QStringLiteral("PBKDF2 needs at least one iteration and one output byte."));
    // PKCS5_PBKDF2_HMAC takes int lengths, so longer inputs are refused rather than truncated by
    // the cast.
    if (password.size() > INT_MAX || salt.size() > INT_MAX)
        throw ArgumentError(QStringLiteral("PBKDF2 input is too long."));
    QByteArray out(length, Qt::Uninitialized);
    require(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(bytesOf(password)), int(password.size()),
                              bytesOf(salt), int(salt.size()), iterations, EVP_sha256(), length,
                              reinterpret_cast<unsigned char *>(out.data())));
    return out;
}

QByteArray sha256(QByteArrayView data)
{
    QByteArray out(sha256Bytes, Qt::Uninitialized);
    unsigned int written = 0;
    require(EVP_Digest(bytesOf(data), size_t(data.size()), reinterpret_cast<unsigned char *>(out.data()), &written,
                       EVP_sha256(), nullptr));
    if (written != unsigned(sha256Bytes))
        throw CryptoFailure();
    return out;
}

struct Sha256Stream::Context {
    // Null when allocation fails, which the constructor turns into CryptoFailure.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256Stream::Sha256Stream() : _context(std::make_unique<Context>())
{
    if (!_context->md)
        throw CryptoFailure();
    require(EVP_DigestInit_ex(_context->md.get(), EVP_sha256(), nullptr));
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::add(QByteArrayView data)
{
    require(EVP_DigestUpdate(_context->md.get(), bytesOf(data), size_t(data.size())));
}

QByteArray Sha256Stream::finish()
{
    QByteArray out(sha256Bytes, Qt::Uninitialized);
    unsigned int written = 0;
    // Final does not reinitialise the context, which is why add and finish must not follow it.
    require(EVP_DigestFinal_ex(_context->md.get(), reinterpret_cast<unsigned char *>(out.data()), &written));
    if (written != unsigned(sha256Bytes))
        throw CryptoFailure();
    return out;
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    // Lengths are not secret here (tags and digests have fixed sizes).
    if (a.size() != b.size())
        return false;
    // CRYPTO_memcmp reads every byte whatever the differences and returns 0 only when all are
    // equal.
    return CRYPTO_memcmp(bytesOf(a), bytesOf(b), size_t(a.size())) == 0;
}

void secureClear(QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
#if defined(__GLIBC__)
    // The C library's clearing is its plain memset behind a compiler barrier,
    // several times faster than the library's portable loop on the
    // megabytes of an offline-copy snapshot.
    explicit_bzero(bytes.data(), size_t(bytes.size()));
#else
    // OPENSSL_cleanse writes in a way the compiler cannot remove as a dead store.
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
#endif
}

} // namespace veltrano::crypto
