/*
 * Tests the crypto functions against published vectors: SHA-256 whole and streamed, HMAC-SHA-256,
 * PBKDF2-HMAC-SHA-256, and AES-256-GCM sealing and opening in one shot, piecewise and in place.
 * Sealed output is the ciphertext followed by the tag, compared as one hex string. The failure
 * tests keep three errors apart: ArgumentError for a bad key, nonce or parameter length,
 * FormatError for input too short to hold a tag, and AuthenticationError for any altered key,
 * nonce, ciphertext, tag or associated data.
 */
#include "core/crypto.h"

#include <gtest/gtest.h>

namespace veltrano::crypto {
namespace {

// QByteArray::fromHex skips characters that are not hex digits, so each vector string must be well
// formed.
QByteArray hex(const char *text) { return QByteArray::fromHex(text); }
QByteArray repeat(char c, int n) { return QByteArray(n, c); }

TEST(Sha256, KnownDigests)
{
    // FIPS 180-2 appendix B examples and the empty message.
    EXPECT_EQ(sha256("").toHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256("abc").toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq").toHex(),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, StreamOfPiecesEqualsTheWholeDigest)
{
    // A stream with nothing added must finish to the empty-message digest.
    Sha256Stream empty;
    EXPECT_EQ(empty.finish(), sha256(""));

    // The FIPS 180-2 long example cut unevenly, across 64-byte block edges.
    const QByteArray message = repeat('a', 1'000'000);
    Sha256Stream stream;
    // Steps grow 1, 4, 13, 40, 121 and so on through step*3 % 70001 + 1, so pieces run from single
    // bytes to tens of thousands and cross 64-byte block edges at many offsets; min trims the last
    // piece to what remains.
    for (qsizetype at = 0, step = 1; at < message.size(); at += step, step = step * 3 % 70'001 + 1)
        stream.add(QByteArrayView(message).sliced(at, std::min(step, message.size() - at)));
    EXPECT_EQ(stream.finish().toHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(HmacSha256, Rfc4231TestCases)
{
    struct Case {
        const char *name;
        QByteArray key;
        QByteArray data;
        const char *mac;
    };
    // The 131-byte keys are longer than SHA-256's 64-byte block, so hmacSha256 must hash them
    // before use.
    const Case cases[] = {
        {"1", repeat('\x0b', 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", repeat('\xaa', 20), repeat('\xdd', 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeat('\xcd', 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"6 (key longer than a block)", repeat('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", repeat('\xaa', 131),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
         "be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {"empty key and message", "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hmacSha256(c.key, c.data).toHex(), c.mac) << "case " << c.name;
}

TEST(Pbkdf2Sha256, KnownVectors)
{
    struct Case {
        QByteArray password;
        QByteArray salt;
        int iterations;
        const char *key;
    };
    // RFC 6070's inputs with SHA-256 as the PRF, and RFC 7914 section 11.
    const Case cases[] = {
        {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
        {QByteArray("pass\0word", 9), QByteArray("sa\0lt", 5), 4096, "89b69d0516f829893c696226650a8687"},
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    // The key length is half the expected hex length: 16 bytes for the case with embedded NULs, 40
    // for the long password, and 64 for the last two. This exercises outputs shorter and longer
    // than one SHA-256 block.
    for (const Case &c : cases) {
        const QByteArray expected = hex(c.key);
        EXPECT_EQ(pbkdf2Sha256(c.password, c.salt, c.iterations, int(expected.size())).toHex(), c.key)
            << c.password.constData() << " / " << c.iterations;
    }
    // Zero iterations and a zero-length output are both rejected before any hashing.
    EXPECT_THROW(pbkdf2Sha256("p", "s", 0, 32), ArgumentError);
    EXPECT_THROW(pbkdf2Sha256("p", "s", 1, 0), ArgumentError);
}

// ciphertextAndTag is the hex of the sealed output: ciphertext as long as the plaintext, then a
// 16-byte tag, which is all there is for case 13.
struct GcmVector {
    const char *name;
    QByteArray key, nonce, plaintext, aad;
    const char *ciphertextAndTag;
};

// The GCM specification's (McGrew and Viega) AES-256 test cases 13, 14 and 16.
const GcmVector gcmVectors[] = {
    {"13", QByteArray(32, 0), QByteArray(12, 0), "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"14", QByteArray(32, 0), QByteArray(12, 0), QByteArray(16, 0), "",
     "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    {"16", hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308"), hex("cafebabefacedbaddecaf888"),
     hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
         "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39"),
     hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(Aes256Gcm, KnownVectorsSealAndOpen)
{
    for (const GcmVector &v : gcmVectors) {
        const QByteArray sealed = aes256GcmSeal(v.key, v.nonce, v.plaintext, v.aad);
        EXPECT_EQ(sealed.toHex(), v.ciphertextAndTag) << "case " << v.name;
        // Opening the sealed bytes must give back exactly the plaintext, an empty one included.
        EXPECT_EQ(aes256GcmOpen(v.key, v.nonce, sealed, v.aad), v.plaintext) << "case " << v.name;
    }
}

TEST(Aes256Gcm, AnyChangeFailsAuthentication)
{
    // Case 16 has both plaintext and associated data, so every input to open can be altered.
    const GcmVector &v = gcmVectors[2];
    const QByteArray sealed = hex(v.ciphertextAndTag);
    auto flipped = [](QByteArray bytes, qsizetype at) {
        bytes[at] = char(bytes[at] ^ 0x01);
        return bytes;
    };
    QByteArray otherKey = v.key;
    otherKey[31] = char(otherKey[31] ^ 0x80);

    EXPECT_THROW(aes256GcmOpen(otherKey, v.nonce, sealed, v.aad), AuthenticationError);
    EXPECT_THROW(aes256GcmOpen(v.key, flipped(v.nonce, 0), sealed, v.aad), AuthenticationError);
    EXPECT_THROW(aes256GcmOpen(v.key, v.nonce, flipped(sealed, 0), v.aad), AuthenticationError);
    EXPECT_THROW(aes256GcmOpen(v.key, v.nonce, flipped(sealed, sealed.size() - 1), v.aad), AuthenticationError);
    EXPECT_THROW(aes256GcmOpen(v.key, v.nonce, sealed, flipped(v.aad, 3)), AuthenticationError);
    EXPECT_THROW(aes256GcmOpen(v.key, v.nonce, sealed, QByteArray()), AuthenticationError);
    // Removing one byte makes the last 16 bytes include a ciphertext byte, so the tag check fails
    // rather than the length check.
    EXPECT_THROW(aes256GcmOpen(v.key, v.nonce, sealed.chopped(1), v.aad), AuthenticationError);
    // Fewer than 16 bytes cannot hold a tag, so this is a format error and not an authentication
    // failure.
    EXPECT_THROW(aes256GcmOpen(v.key, v.nonce, sealed.first(15), v.aad), FormatError);
}

// The piecewise sealer and the in-place opener give and take exactly the
// one-shot forms, whatever the pieces; a failed in-place open leaves no
// plaintext behind.
TEST(Aes256Gcm, SealingInPiecesAndOpeningInPlaceMatchTheOneShotForms)
{
    for (const GcmVector &v : gcmVectors) {
        const QByteArray expected = hex(v.ciphertextAndTag);
        for (const qsizetype piece : {1, 7, 16, 1000}) {
            Aes256GcmSealer sealer(v.key, v.nonce, v.aad);
            // Prefilled with '#' so that any byte the sealer fails to write shows up in the
            // comparison.
            QByteArray sealed(v.plaintext.size() + gcmTagBytes, '#');
            for (qsizetype done = 0; done < v.plaintext.size(); done += piece) {
                const QByteArrayView part = QByteArrayView(v.plaintext).sliced(done);
                // Each update writes exactly its input's length at the matching offset. For case
                // 16's 60-byte plaintext in pieces of 7, writes land at 0, 7, ..., 56, and the
                // last one is 4 bytes.
                sealer.update(part.first(std::min(piece, part.size())), sealed.data() + done);
            }
            // finish writes the 16-byte tag directly after the ciphertext.
            sealer.finish(sealed.data() + v.plaintext.size());
            EXPECT_EQ(sealed, expected) << "case " << v.name << ", pieces of " << piece;
        }
        QByteArray buffer = expected;
        // The in-place open returns the plaintext length and leaves the plaintext at the start of
        // the buffer.
        EXPECT_EQ(aes256GcmOpenInPlace(v.key, v.nonce, buffer.data(), buffer.size(), v.aad), v.plaintext.size());
        EXPECT_EQ(buffer.first(v.plaintext.size()), v.plaintext) << "case " << v.name;
    }
    const GcmVector &v = gcmVectors[2];
    QByteArray altered = hex(v.ciphertextAndTag);
    altered[0] = char(altered[0] ^ 0x01);
    EXPECT_THROW(aes256GcmOpenInPlace(v.key, v.nonce, altered.data(), altered.size(), v.aad), AuthenticationError);
    // The failed open leaves zeros where plaintext would have been, rather than the
    // unauthenticated bytes.
    EXPECT_EQ(altered.first(v.plaintext.size()), QByteArray(v.plaintext.size(), 0)) << "cleared, not released";
    QByteArray tooShort(15, 0);
    EXPECT_THROW(aes256GcmOpenInPlace(v.key, v.nonce, tooShort.data(), tooShort.size(), v.aad), FormatError);
    // The sealer checks the key length on construction, so a 16-byte key throws before any update.
    EXPECT_THROW(Aes256GcmSealer(QByteArray(16, 0), v.nonce, v.aad), ArgumentError);
}

TEST(Aes256Gcm, RefusesKeysAndNoncesOfOtherLengths)
{
    // Only a 32-byte key and a 12-byte nonce are accepted; the 16-byte and 31-byte inputs fail on
    // length alone.
    EXPECT_THROW(aes256GcmSeal(QByteArray(16, 0), QByteArray(12, 0), "x", ""), ArgumentError);
    EXPECT_THROW(aes256GcmSeal(QByteArray(32, 0), QByteArray(16, 0), "x", ""), ArgumentError);
    EXPECT_THROW(aes256GcmOpen(QByteArray(31, 0), QByteArray(12, 0), QByteArray(16, 0), ""), ArgumentError);
}

TEST(ConstantTimeEquals, ComparesLengthAndEveryByte)
{
    EXPECT_TRUE(constantTimeEquals("", ""));
    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(constantTimeEquals("abc", "xbc"));
    EXPECT_FALSE(constantTimeEquals("abc", "ab"));
    // Lengths differ, so an empty input never equals a single zero byte.
    EXPECT_FALSE(constantTimeEquals("", QByteArray(1, 0)));
}

TEST(SecureClear, ZeroesOnlyTheGivenCopy)
{
    QByteArray secret("key material");
    // The copy shares storage until one is written, so secureClear must zero only secret's bytes
    // and leave shared intact.
    const QByteArray shared = secret; // implicitly shared until written
    secureClear(secret);
    EXPECT_EQ(secret, QByteArray(12, 0));
    EXPECT_EQ(shared, "key material");
}

} // namespace
} // namespace veltrano::crypto
