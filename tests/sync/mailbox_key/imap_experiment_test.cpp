/*
 * Tests ImapExperiment, a group key bound to one mailbox. It seals small text records into
 * AES-256-GCM envelopes and opens them again, has a JSON key form, and can be derived from a
 * password or from a random source; a vault slot stores it. seal() puts the text with a fresh id,
 * and with optional parents, into an inner record. open() checks the envelope's shape, group and
 * size, decrypts with a label, the group and the mailbox as associated data, then checks the inner
 * record. The tests pin the size limits on both sides, the refusal of foreign or altered
 * envelopes, and the exact rules for ids and parent lists.
 */
#include "core/crypto.h"
#include "core/encoding.h"
#include "core/json.h"
#include "support/manual_clock.h"
#include "support/memory_secure_store.h"
#include "support/sequence_random_source.h"
#include "support/async_test.h"
#include "support/caught_failure.h"
#include "sync/mailbox_key/imap_experiment.h"
#include "sync/mailbox_key/imap_key_vault.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

using test::catchFailure;
using test::formatFailure;

// Group and id are 32 lowercase hex characters, the form the id checks accept; an uppercase id is
// refused below.
const QString kMailbox = QStringLiteral("imap.example.org/alice");
const QString kGroup = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kId = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");

ImapExperiment fixedKey(int payloadLimit = ImapExperiment::kMailboxKeyPayloadLimit)
{
    // A fixed 32-byte key so sealed output differs only by its random id and nonce; the payload
    // limit sets how long a sealed text may be.
    return ImapExperiment(kGroup, encoding::base64Encode(QByteArray(32, '\x07')), kMailbox, payloadLimit);
}

// An envelope of `key` around any plaintext, for records a sealer would
// never write.
QString envelopeOf(const ImapExperiment &key, const QByteArray &plaintext, const QString &mailbox = kMailbox)
{
    // Builds the box as nonce followed by the sealed bytes, with the same associated data open()
    // uses, so open() gets past decryption and only the inner record decides the result.
    const QByteArray nonce(12, '\x01');
    const QByteArray ad = QByteArray(kRecordAssociatedDataLabel) + key.group().toUtf8() + ':' + mailbox.toUtf8();
    const QByteArray box =
        nonce + crypto::aes256GcmSeal(encoding::base64Decode(QStringView(key.key())), nonce, plaintext, ad);
    json::Json envelope = {{"v", 1}, {"group", key.group().toStdString()},
                           {"box", encoding::base64Encode(box).toStdString()}};
    return json::dumpText(envelope);
}

// Edits the fixed key's JSON: a null value removes the field, any other value replaces it.
QString keyJson(const json::Json &changes)
{
    json::Json value = json::parse(fixedKey().encode());
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().is_null())
            value.erase(it.key());
        else
            value[it.key()] = it.value();
    }
    return json::dumpText(value);
}

TEST(ImapExperimentTest, SealedRecordsOpenWithTheirHistoryForm)
{
    const ImapExperiment key = fixedKey();
    const json::Json plain = key.open(key.seal(QStringLiteral("Alice")));
    // Without a parent list the record holds only id and signature, with no setting field.
    EXPECT_EQ(json::dump(plain).toStdString().find("setting"), std::string::npos);
    EXPECT_EQ(plain.size(), 2u);
    EXPECT_EQ(json::asString(plain["signature"]), QStringLiteral("Alice"));
    EXPECT_TRUE(ImapExperiment::isId(json::asString(plain["id"])));

    // An empty parent list marks a root record: setting is signature and parents an empty array.
    const json::Json rooted = key.open(key.seal(QStringLiteral("x"), QStringList{}));
    EXPECT_EQ(json::asString(rooted["setting"]), QStringLiteral("signature"));
    EXPECT_EQ(rooted["parents"], json::Json::array());

    const QStringList parents{QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"), kId};
    const json::Json child = key.open(key.seal(QStringLiteral("y"), parents));
    EXPECT_EQ(child["parents"], json::Json::array({parents[0].toStdString(), parents[1].toStdString()}));

    // Fresh id and nonce every time.
    const QString a = key.seal(QStringLiteral("same"));
    const QString b = key.seal(QStringLiteral("same"));
    EXPECT_NE(a, b);
    EXPECT_NE(key.open(a)["id"], key.open(b)["id"]);
}

TEST(ImapExperimentTest, PayloadAndEnvelopeLimits)
{
    const ImapExperiment key = fixedKey();
    // 512 characters is the mailbox-key payload limit; 513 is refused when sealing.
    EXPECT_NO_THROW(key.open(key.seal(QString(512, u'x'))));
    EXPECT_EQ(catchFailure([&] { key.seal(QString(513, u'x')); }), formatFailure("Test record too large."));

    // A sub-key takes 2048 characters, but the sealed form of 2048 wide
    // characters outgrows the envelope.
    const ImapExperiment subKey = fixedKey(ImapExperiment::kSubKeyPayloadLimit);
    EXPECT_NO_THROW(subKey.open(subKey.seal(QString(2048, u'x'))));
    // The sub-key refuses with its own message rather than the one for the 512 limit.
    EXPECT_EQ(catchFailure([&] { subKey.seal(QString(2048, u'\u20ac')); }),
              formatFailure("Signature is too large."));

    // White space pads an envelope to the exact limit; one more character is
    // refused before the JSON is read.
    const QString envelope = key.seal(QStringLiteral("pad"));
    // 8192 characters is the envelope limit; the padding is JSON white space, so the exact-size
    // text still opens.
    const QString padded = envelope + QString(8192 - envelope.size(), u' ');
    EXPECT_EQ(json::asString(key.open(padded)["signature"]), QStringLiteral("pad"));
    EXPECT_EQ(catchFailure([&] { key.open(padded + u'!'); }), formatFailure("Test record too large."));
}

TEST(ImapExperimentTest, OpenRefusesForeignAlteredAndMalformedRecords)
{
    const ImapExperiment key = fixedKey();
    // Same key bytes, but a different group or a different mailbox.
    const ImapExperiment otherGroup(QStringLiteral("fedcba9876543210fedcba9876543210"), key.key(), kMailbox, 512);
    const ImapExperiment otherMailbox(kGroup, key.key(), QStringLiteral("imap.example.org/bob"), 512);
    const QString envelope = key.seal(QStringLiteral("Alice"));

    // A group mismatch is refused by the envelope check; a mailbox mismatch only shows when
    // decryption fails, since the mailbox is bound through the associated data.
    EXPECT_EQ(catchFailure([&] { otherGroup.open(envelope); }), formatFailure("Not a record for this test."));
    EXPECT_THROW(otherMailbox.open(envelope), AuthenticationError);

    json::Json altered = json::parse(envelope);
    QByteArray box = encoding::base64Decode(QStringView(json::asString(altered["box"])));
    // Flipping one bit of the sealed bytes makes the GCM tag check fail.
    box[20] = char(box[20] ^ 1);
    altered["box"] = encoding::base64Encode(box).toStdString();
    EXPECT_THROW(key.open(json::dumpText(altered)), AuthenticationError);

    // 27 bytes are fewer than a 12-byte nonce plus a 16-byte tag (28), so open() refuses them as a
    // bad argument before any decryption.
    altered["box"] = encoding::base64Encode(box.left(27)).toStdString();
    EXPECT_EQ(catchFailure([&] { key.open(json::dumpText(altered)); }).kind, test::FailureKind::Argument);

    const json::Json group = key.group().toStdString();
    // Wrong top-level shapes: an array, version 2, a float version, a missing box, and an extra
    // field.
    for (const json::Json &bad : {json::Json::array(), json::Json{{"v", 2}, {"group", group}, {"box", "AAAA"}},
                                  json::Json{{"v", 1.0}, {"group", group}, {"box", "AAAA"}},
                                  json::Json{{"v", 1}, {"group", group}},
                                  json::Json{{"v", 1}, {"group", group}, {"box", "AAAA"}, {"x", 1}}})
        EXPECT_EQ(catchFailure([&] { key.open(json::dumpText(bad)); }), formatFailure("Not a record for this test."))
            << bad.dump();
}

TEST(ImapExperimentTest, OpenChecksTheInnerRecord)
{
    const ImapExperiment key = fixedKey();
    const std::string id = kId.toStdString();
    const std::string other = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    json::Json manyParents = json::Json::array();
    // Builds 101 distinct ids of 15 zero bytes plus one counting byte; hundredParents drops the
    // first, leaving exactly 100, which must still open.
    for (int i = 0; i < 101; ++i)
        manyParents.push_back(encoding::hexEncode(QByteArray(15, '\0') + char(i)).toStdString());
    json::Json hundredParents = manyParents;
    hundredParents.erase(hundredParents.begin());

    // A null failure means the record must open without error.
    const struct {
        json::Json record;
        const char *failure;
    } cases[] = {
        {{{"id", id}, {"signature", "ok"}}, nullptr},
        {{{"id", id}, {"signature", "ok"}, {"setting", "signature"}, {"parents", hundredParents}}, nullptr},
        {{{"id", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}, {"signature", "x"}}, "Invalid test data."},
        {{{"id", id}}, "Invalid test data."},
        {{{"id", id}, {"signature", 5}}, "Invalid test data."},
        {{{"id", id}, {"signature", std::string(513, 'x')}}, "Invalid test data."},
        {{{"id", id}, {"signature", "x"}, {"extra", true}}, "Invalid test data."},
        {json::Json::array({1}), "Invalid test data."},
        {{{"id", id}, {"signature", "x"}, {"setting", "signature"}}, "Invalid test revision history."},
        {{{"id", id}, {"signature", "x"}, {"parents", json::Json::array()}}, "Invalid test revision history."},
        {{{"id", id}, {"signature", "x"}, {"setting", "name"}, {"parents", json::Json::array()}},
         "Invalid test revision history."},
        {{{"id", id}, {"signature", "x"}, {"setting", "signature"}, {"parents", {id}}},
         "Invalid test revision history."},
        {{{"id", id}, {"signature", "x"}, {"setting", "signature"}, {"parents", {other, other}}},
         "Invalid test revision history."},
        {{{"id", id}, {"signature", "x"}, {"setting", "signature"}, {"parents", manyParents}},
         "Invalid test revision history."},
        {{{"id", id}, {"signature", "x"}, {"setting", "signature"}, {"parents", {1}}},
         "Invalid test revision history."},
    };
    // Each inner record is sealed by envelopeOf, since seal() would never write these records.
    for (const auto &c : cases) {
        const QString envelope = envelopeOf(key, json::dump(c.record));
        EXPECT_EQ(catchFailure([&] { key.open(envelope); }),
                  c.failure ? formatFailure(c.failure) : test::noFailure())
            << c.record.dump();
    }
}

TEST(ImapExperimentTest, KeyJsonRoundTripsAndBindsToItsMailbox)
{
    const ImapExperiment key = fixedKey();
    // The encoded key has a fixed field order: type, v, group, key, mailbox.
    EXPECT_EQ(key.encode(), QStringLiteral(R"({"type":"veltrano-imap-experiment","v":1,"group":")") + kGroup
                                + QStringLiteral(R"(","key":")") + key.key() + QStringLiteral(R"(","mailbox":")")
                                + kMailbox + QStringLiteral(R"("})"));
    EXPECT_TRUE(ImapExperiment::parse(key.encode(), kMailbox).sameKey(key));

    ManualClock clock;
    const json::Json invitation = json::parse(key.encodeInvitation(clock));
    // An invitation adds an expiry 600,000 ms (ten minutes) after the clock's now.
    EXPECT_EQ(invitation["expires"].get<std::int64_t>(), clock.now().toMSecsSinceEpoch() + 600000);
    // Expired invitations are still keys.
    EXPECT_TRUE(ImapExperiment::parse(keyJson({{"expires", 1}}), kMailbox).sameKey(key));

    // Exactly 4,096 characters are read; one more is refused unread.
    const QString text = key.encode();
    // The 4096-character limit counts padding too: 4096 is parsed and 4097 refused.
    EXPECT_NO_THROW(ImapExperiment::parse(text + QString(4096 - text.size(), u' '), kMailbox));
    EXPECT_EQ(catchFailure([&] { ImapExperiment::parse(text + QString(4097 - text.size(), u' '), kMailbox); }),
              formatFailure("Invalid test key."));

    const QString refusal = QStringLiteral("Use the key for this same mailbox and server.");
    const std::string key31 = encoding::base64Encode(QByteArray(31, 'k')).toStdString();
    const std::string key33 = encoding::base64Encode(QByteArray(33, 'k')).toStdString();
    // Each change is refused with the same message: another type, another version or a non-integer
    // one, a mailbox differing only in case, an uppercase or numeric group, and keys of 31 or 33
    // bytes instead of 32.
    for (const json::Json &change :
         {json::Json{{"type", "other"}}, json::Json{{"v", 2}}, json::Json{{"v", "1"}}, json::Json{{"v", nullptr}},
          json::Json{{"mailbox", "IMAP.example.org/alice"}}, json::Json{{"group", kGroup.toUpper().toStdString()}},
          json::Json{{"group", 7}}, json::Json{{"key", key31}}, json::Json{{"key", key33}}, json::Json{{"key", 1}}})
        EXPECT_EQ(catchFailure([&] { ImapExperiment::parse(keyJson(change), kMailbox); }), formatFailure(refusal))
            << change.dump();
    EXPECT_EQ(catchFailure([&] { ImapExperiment::parse(QStringLiteral("[]"), kMailbox); }), formatFailure(refusal));
    EXPECT_EQ(catchFailure([&] { ImapExperiment::parse(keyJson({{"key", "not base64!"}}), kMailbox); }),
              formatFailure("Invalid base64 text."));
    EXPECT_EQ(catchFailure([&] { ImapExperiment::parse(QStringLiteral("{"), kMailbox); }),
              formatFailure("Invalid JSON text."));
}

TEST(ImapExperimentTest, PasswordKeysAreTheSameOnEveryDeviceOfOneMailbox)
{
    const QString password = QStringLiteral("correct horse");
    // The async fromPassword and the synchronous fromPasswordHere must derive the same key from
    // the same mailbox and password.
    const ImapExperiment first = test::runTask(ImapExperiment::fromPassword(kMailbox, password), std::chrono::seconds(60));
    const ImapExperiment again = ImapExperiment::fromPasswordHere(kMailbox, password);
    const ImapExperiment elsewhere =
        ImapExperiment::fromPasswordHere(QStringLiteral("imap.example.org/bob"), password);
    EXPECT_TRUE(first.sameKey(again));
    EXPECT_EQ(first.payloadLimit(), 512);
    EXPECT_NE(first.group(), elsewhere.group());
    EXPECT_NE(first.key(), elsewhere.key());
    // A record sealed on one device opens on the other.
    EXPECT_EQ(json::asString(again.open(first.seal(QStringLiteral("n")))["signature"]), QStringLiteral("n"));

    // An empty password and one of 4097 characters are both refused.
    for (const QString &bad : {QString(), QString(4097, u'p')})
        EXPECT_EQ(catchFailure([&] { test::runTask(ImapExperiment::fromPassword(kMailbox, bad)); }),
                  formatFailure("A mailbox password is required."));
}

TEST(ImapExperimentTest, CreatedKeysUseTheRandomSourceAndLiveInTheVault)
{
    SequenceRandomSource random;
    const ImapExperiment key = test::runTask(ImapExperiment::create(kMailbox, random));
    // The sequence source's bytes show up in order: 00 to 1f in the key, then 20 to 2f as the
    // group's hex.
    EXPECT_EQ(key.key(), encoding::base64Encode(random.bytes(0) + QByteArray::fromHex(
                             "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")));
    EXPECT_EQ(key.group(), QStringLiteral("202122232425262728292a2b2c2d2e2f"));
    EXPECT_EQ(key.mailbox(), kMailbox);

    MemorySecureStore store;
    const ImapKeyVault vault(store);
    // The slot name is a fixed prefix followed by the account id.
    EXPECT_EQ(ImapKeyVault::slotKey(QStringLiteral("a1")), QStringLiteral("veltrano.imap-experiment.v1:a1"));
    // An empty slot reads as no value, not as an error.
    EXPECT_FALSE(test::runTask(vault.read(QStringLiteral("a1"))).has_value());
    test::runTask(vault.write(QStringLiteral("a1"), key.encode()));
    EXPECT_EQ(test::runTask(store.read(QStringLiteral("veltrano.imap-experiment.v1:a1"))), key.encode());
    EXPECT_FALSE(test::runTask(vault.read(QStringLiteral("a2"))).has_value());
}

} // namespace
} // namespace veltrano
