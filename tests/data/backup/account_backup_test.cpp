/*
 * Tests AccountBackup, which seals backup content under a key derived from a passphrase and opens
 * it again, along with the outer file format read by readAccountBackupFile. A ManualClock and a
 * SequenceRandomSource make output deterministic, so the salt and nonce in a written file are
 * known in advance. encrypt and decrypt return QCoro tasks that runTask drives to completion. The
 * tests cover passphrase length, the outer layout, opening a file with only the published
 * parameters, failures for a wrong passphrase, tampering and unrestorable content, and the event
 * loop turning during key derivation.
 */
#include "backup_fixture.h"
#include "core/crypto.h"
#include "core/encoding.h"
#include "data/backup/account_backup.h"
#include "data/backup/account_backup_content.h"
#include "support/manual_clock.h"
#include "support/sequence_random_source.h"
#include "support/async_test.h"

#include <QFile>
#include <QTimer>

namespace veltrano::test {
namespace {

// 21 characters, inside the passphrase bounds the table below establishes.
const QString kPassphrase = QStringLiteral("correct horse battery");
// A 16-byte salt. The round-trip test expects a written file to carry these same bytes as the
// first ones drawn.
const QByteArray kSalt = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");

// Each copy is one code point outside the Basic Multilingual Plane, which takes two UTF-16 units.
// This separates counting code points from counting units.
QString astral(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QString::fromUcs4(U"\U0001F511", 1); // one code point, two units
    return text;
}

TEST(AccountBackupPassphrase, CountsCodePointsWithinAUnitBound)
{
    const CaughtFailure refused = formatFailure(account_backup::passphraseRefused().message());
    struct Case {
        const char *what;
        QString passphrase;
        CaughtFailure expected;
    };
    // The rule is 12 to 256 code points, counted by code point. Eleven astral characters are
    // refused although they make 22 units, 256 astral characters at 512 units pass, and 12
    // unpaired surrogates count as 12.
    const std::vector<Case> cases = {
        {"11 characters", QString(11, QChar(u'p')), refused},
        {"12 characters", QString(12, QChar(u'p')), noFailure()},
        {"12 astral characters, 24 units", astral(12), noFailure()},
        {"11 astral characters, 22 units", astral(11), refused},
        {"256 astral characters, 512 units", astral(256), noFailure()},
        {"257 astral characters", astral(257), refused},
        {"256 characters", QString(256, QChar(u'p')), noFailure()},
        {"257 characters", QString(257, QChar(u'p')), refused},
        {"12 unpaired surrogates", QString(12, QChar(0xD800)), noFailure()},
        {"empty", QString(), refused},
    };
    for (const Case &c : cases)
        EXPECT_EQ(catchFailure([&] { AccountBackup::validatePassphrase(c.passphrase); }), c.expected) << c.what;
}

// A file as encrypt writes it, around any content: the key is derived once.
class SealedFiles {
public:
    // Builds a file the way encrypt would but skips its content checks, so tests can hand decrypt
    // content that encrypt itself refuses. The default nonce is 12 equal bytes.
    static QByteArray seal(const QByteArray &content, const QByteArray &nonce = QByteArray(12, '\x07'))
    {
        // The function-local static derives the 600,000-iteration key on the first call and reuses
        // it on every later call.
        static const QByteArray key = AccountBackup::deriveHere(kPassphrase, kSalt);
        // The box is the nonce followed by the AES-256-GCM output. The round-trip test opens it
        // with the literal associated data, so the constant and that literal must agree.
        return writeAccountBackupFile(
            {kSalt, nonce + crypto::aes256GcmSeal(key, nonce, content, kAccountBackupAssociatedData)});
    }
};

json::Json outerOf(const QByteArray &file) { return json::parse(file); }

// gtest builds a new fixture for each test, so the clock, the random sequence and the drawn-byte
// count start over every time.
class AccountBackupTest : public ::testing::Test {
protected:
    // Unlike backup.encrypt, which takes the passphrase third, this wrapper takes it last so it
    // can default.
    QByteArray encrypt(const QList<ClientAccount> &accounts, const std::vector<ClientRecord> &records = {},
                       const json::Json &appearance = appearancePart(),
                       const std::map<QString, QString> &mailboxKeys = {}, const QString &passphrase = kPassphrase)
    {
        return runTask(backup.encrypt(accounts, records, passphrase, appearance, mailboxKeys));
    }
    AccountBackupBundle decrypt(const QByteArray &file, const QString &passphrase = kPassphrase)
    {
        return runTask(backup.decrypt(file, passphrase));
    }

    ManualClock clock;
    SequenceRandomSource random;
    // backup is declared after clock and random, so both exist before it is constructed from them.
    AccountBackup backup{clock, random};
};

TEST_F(AccountBackupTest, AFileOpensWithThePassphraseAlone)
{
    // The preference record is passed in but must not reach the file.
    const std::vector<ClientRecord> records{identityRecord("acct-g", "Ann Smith"),
                                            ClientRecord{"preferences", "preference", parsed(R"({"theme":"plum"})")},
                                            signatureRecord("acct-0", "Regards")};
    const QByteArray file = encrypt({oauthAccount(), backupAccount(0)}, records, appearancePart(),
                                    {{"acct-g", "mailbox key text"}});

    // The outer object, member by member and in order.
    const json::Json outer = outerOf(file);
    // Dumping the parsed outer object reproduces the file byte for byte, so the file has exactly
    // the dump's form.
    EXPECT_EQ(json::dump(outer), file);
    std::vector<std::string> keys;
    for (const auto &item : outer.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "v", "kdf", "iterations", "cipher", "salt", "box"}));
    EXPECT_EQ(outer["type"], "veltrano-encrypted-account-backup");
    EXPECT_EQ(outer["kdf"], "pbkdf2-sha256");
    EXPECT_EQ(outer["iterations"], 600000);
    EXPECT_EQ(outer["cipher"], "aes-256-gcm");
    EXPECT_EQ(outer["salt"], "AAECAwQFBgcICQoLDA0ODw==") << "the first 16 bytes drawn";

    // Opened here with nothing but the published parameters.
    const QByteArray box = encoding::base64Decode(json::asString(outer["box"]));
    // The nonce forms the box's first 12 bytes and is drawn right after the salt.
    EXPECT_EQ(box.first(12), QByteArray::fromHex("101112131415161718191a1b")) << "the next 12 bytes drawn";
    // Derives and opens independently: PBKDF2-SHA256 over the UTF-8 passphrase with 600,000
    // iterations gives a 32-byte key, and AES-256-GCM uses the nonce, the rest of the box and the
    // literal associated data. Nothing from AccountBackup is used to read the content.
    const QByteArray key = crypto::pbkdf2Sha256(kPassphrase.toUtf8(), kSalt, 600'000, 32);
    const json::Json content =
        json::parse(crypto::aes256GcmOpen(key, box.first(12), box.sliced(12), "veltrano-account-backup-v1"));
    EXPECT_EQ(content["createdAt"], "2027-01-15T08:00:00.000Z");
    EXPECT_EQ(content["records"].size(), 2u);

    const AccountBackupBundle bundle = decrypt(file);
    EXPECT_EQ(bundle.accounts(), (QList<ClientAccount>{oauthAccount(), backupAccount(0)}));
    ASSERT_EQ(bundle.records().size(), 2u) << "only identity and signature records travel";
    EXPECT_EQ(bundle.records()[0].id, "identity:acct-g");
    EXPECT_EQ(bundle.records()[1].payload, parsed(R"({"text":"Regards"})"));
    EXPECT_EQ(bundle.appearance(), appearancePart());
    EXPECT_EQ(bundle.mailboxKeys(), (std::map<QString, QString>{{"acct-g", "mailbox key text"}}));
}

TEST_F(AccountBackupTest, AFileWrittenElsewhereToTheFormatOpens)
{
    // Written by an independent implementation of the format (the fuzz seed).
    QFile seed(QStringLiteral(VELTRANO_TEST_SOURCE_DIR "/../fuzz/corpus/account_backup/valid"));
    ASSERT_TRUE(seed.open(QIODevice::ReadOnly));
    // The seed file was sealed with this passphrase, and the checks below pin what it holds.
    const AccountBackupBundle bundle = decrypt(seed.readAll(), QStringLiteral("fuzzing the backup file"));
    ASSERT_EQ(bundle.accounts().size(), 2);
    // Checks that a non-ASCII name survives the decoding.
    EXPECT_EQ(bundle.accounts()[1].name(), QString::fromUtf8("Ann Str\xC3\xB6m"));
    EXPECT_EQ(bundle.accounts()[1].oauthRefreshToken(), "refresh");
    EXPECT_EQ(bundle.records().size(), 2u);
    EXPECT_EQ(bundle.mailboxKeys().size(), 1u);
}

// A wrong passphrase and a flipped bit both end in GCM authentication failing, so decrypt reports
// the same wrongPassphrase failure for either.
TEST_F(AccountBackupTest, AWrongPassphraseAndAnAlteredBoxGiveOneSentence)
{
    const QByteArray file = SealedFiles::seal(
        writeAccountBackupContent({backupAccount(0)}, {}, appearancePart(), {}, QDateTime::currentDateTimeUtc()));
    ASSERT_EQ(decrypt(file).accounts(), QList<ClientAccount>{backupAccount(0)});
    EXPECT_EQ(catchFailure([&] { decrypt(file, QStringLiteral("incorrect horse battery")); }), wrongPassphrase());

    const QByteArray box = encoding::base64Decode(json::asString(outerOf(file)["box"]));
    // The flipped bytes are the nonce's first byte, the first content byte at 12, one in the
    // middle, and the last byte of the tag.
    for (qsizetype at : {qsizetype(0), qsizetype(12), box.size() / 2, box.size() - 1}) { // nonce, text, tag
        QByteArray altered = box;
        altered[at] = char(altered[at] ^ 0x01);
        // Each flip starts from the unaltered outer object, so only one bit differs per attempt.
        json::Json outer = outerOf(file);
        outer["box"] = json::fromQString(encoding::base64Encode(altered));
        EXPECT_EQ(catchFailure([&] { decrypt(json::dump(outer)); }), wrongPassphrase()) << "bit flipped at " << at;
    }
}

// Content sealed through SealedFiles decrypts correctly but breaks a content rule, so decrypt
// refuses it as damaged after opening.
TEST_F(AccountBackupTest, ContentThatCannotBeRestoredIsRefusedWhenReading)
{
    auto content = [](const QList<ClientAccount> &accounts, const std::map<QString, QString> &keys = {}) {
        return writeAccountBackupContent(accounts, {}, appearancePart(), keys, QDateTime::currentDateTimeUtc());
    };
    const ClientAccount duplicate = duplicateOfFirstAccount();
    struct Case {
        const char *what;
        QByteArray content;
    };
    const std::vector<Case> cases = {
        {"no accounts", content({})},
        {"51 accounts", content(backupAccounts(51))},
        {"two accounts with one id", content({backupAccount(0), duplicate})},
        {"a mailbox key of an account not in the file", content({backupAccount(0)}, {{"acct-7", "key"}})},
        {"content over 262,144 bytes", QByteArray(kMaxAccountBackupContentBytes + 1, ' ')},
    };
    for (const Case &c : cases)
        EXPECT_EQ(catchFailure([&] { decrypt(SealedFiles::seal(c.content)); }), damaged()) << c.what;
}

// encrypt checks the content against the same rules a read applies and refuses with notRestorable
// before writing. Nothing a read would reject ever leaves encrypt.
TEST_F(AccountBackupTest, ContentThatCouldNotBeRestoredIsNeverEncrypted)
{
    const ClientAccount duplicate = duplicateOfFirstAccount();
    // 70000 is beyond the 16-bit port range, so account validation fails.
    const ClientAccount badPort = changedAccount(1, [](ClientAccount::Fields &f) { f.imapPort = 70000; });
    std::vector<ClientRecord> tooMany;
    // 251 identity records for the distinct accounts a0 to a250, one over the 250-record limit.
    for (int i = 0; i < 251; ++i)
        tooMany.push_back(identityRecord(QStringLiteral("a%1").arg(i), "A"));

    struct Case {
        const char *what;
        QList<ClientAccount> accounts;
        std::vector<ClientRecord> records;
        json::Json appearance;
        std::map<QString, QString> mailboxKeys;
    };
    const QList<ClientAccount> one{backupAccount(0)};
    // Two signatures of one account share the id signature:acct-0, the repeated id a read refuses.
    // The 4,097-unit mailbox key is one unit past 4,096.
    const std::vector<Case> cases = {
        {"no accounts", {}, {}, appearancePart(), {}},
        {"51 accounts", backupAccounts(51), {}, appearancePart(), {}},
        {"two accounts with one id", {backupAccount(0), duplicate}, {}, appearancePart(), {}},
        {"an account that fails validation", {backupAccount(0), badPort}, {}, appearancePart(), {}},
        {"a mailbox key of an account not in the file", one, {}, appearancePart(), {{"acct-7", "key"}}},
        {"a mailbox key of 4,097 units", one, {}, appearancePart(), {{"acct-0", QString(4097, QChar(u'k'))}}},
        {"251 records", one, tooMany, appearancePart(), {}},
        {"a sender name with a line break", one, {identityRecord("acct-0", "Ann\r\nBcc: x")}, appearancePart(), {}},
        {"a sender name of 501 units", one, {identityRecord("acct-0", QString(501, QChar(u'n')))}, appearancePart(),
         {}},
        {"a signature of 100,001 units", one, {signatureRecord("acct-0", QString(100'001, QChar(u's')))},
         appearancePart(), {}},
        {"two signatures of one account", one, {signatureRecord("acct-0", "A"), signatureRecord("acct-0", "B")},
         appearancePart(), {}},
        {"an appearance that is no object", one, {}, json::Json::array(), {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(catchFailure([&] { encrypt(c.accounts, c.records, c.appearance, c.mailboxKeys); }), notRestorable())
            << c.what;
    }

    // Each of the three signatures sits at the 100,000-unit limit, so every per-record rule
    // passes. Their 300,000 units together exceed the 262,144-byte content limit, so encrypt
    // reports the backup as too large instead.
    std::vector<ClientRecord> large;
    for (int i = 0; i < 3; ++i)
        large.push_back(signatureRecord(QStringLiteral("a%1").arg(i), QString(100'000, QChar(u's'))));
    EXPECT_EQ(catchFailure([&] { encrypt(one, large); }),
              formatFailure(QStringLiteral("This account backup is too large.")));
}

// Writing refuses only what reading would: every appearance object a read
// accepts is written, and read back as it was.
TEST_F(AccountBackupTest, EveryAppearanceAReadAcceptsIsWrittenAndReadBackUnchanged)
{
    // 51 overrides for accounts that are not in the file are still accepted, so the appearance
    // part has no 50-account bound and no link to account ids.
    json::Json manyOverrides = appearancePart();
    for (int i = 0; i < 51; ++i)
        manyOverrides["accounts"]["x" + std::to_string(i)] = parsed(R"({"mode":"device"})");
    const struct {
        const char *what;
        json::Json appearance;
    } cases[] = {
        {"dark on, nothing else", parsed(R"({"dark":true})")},
        {"an empty object", json::Json::object()},
        {"a device part without an accounts part", parsed(R"({"device":{"dark":true}})")},
        {"51 account overrides", manyOverrides},
        {"the full device and accounts parts", appearancePart()},
    };
    const QList<ClientAccount> one{backupAccount(0)};
    for (const auto &c : cases) {
        // Writing the content directly and sealing it tests the read side alone, and the encrypt
        // call below then tests the write side.
        const QByteArray content =
            writeAccountBackupContent(one, {}, c.appearance, {}, QDateTime::currentDateTimeUtc());
        EXPECT_EQ(decrypt(SealedFiles::seal(content)).appearance(), c.appearance) << c.what << ": read";
        QByteArray file;
        EXPECT_EQ(catchFailure([&] { file = encrypt(one, {}, c.appearance); }), noFailure()) << c.what << ": written";
        // If encrypt failed, that failure has already been reported, and there is no file to read
        // back.
        if (!file.isEmpty())
            EXPECT_EQ(decrypt(file).appearance(), c.appearance) << c.what << ": read back";
    }
}

TEST_F(AccountBackupTest, RefusalsBeforeAnyWorkFinishAtOnce)
{
    // Failing before the worker starts, the tasks are complete when they
    // return: no key was derived.
    const CaughtFailure passphrase = formatFailure(account_backup::passphraseRefused().message());
    // One byte over kMaxAccountBackupFileBytes, so decrypt refuses on size before parsing or
    // deriving.
    QCoro::Task<AccountBackupBundle> oversized =
        backup.decrypt(QByteArray(kMaxAccountBackupFileBytes + 1, ' '), kPassphrase);
    ASSERT_TRUE(oversized.isReady());
    EXPECT_EQ(catchFailure([&] { runTask(std::move(oversized)); }), notSupported());

    // "{}" alone would be refused as not supported, so the passphrase refusal shows the passphrase
    // is checked before the file is parsed.
    QCoro::Task<AccountBackupBundle> shortPassphrase = backup.decrypt(QByteArray("{}"), QStringLiteral("short"));
    ASSERT_TRUE(shortPassphrase.isReady());
    EXPECT_EQ(catchFailure([&] { runTask(std::move(shortPassphrase)); }), passphrase);

    QCoro::Task<QByteArray> shortWrite =
        backup.encrypt({backupAccount(0)}, {}, QString(11, QChar(u'p')), appearancePart(), {});
    ASSERT_TRUE(shortWrite.isReady());
    EXPECT_EQ(catchFailure([&] { runTask(std::move(shortWrite)); }), passphrase);
    // No bytes were drawn, so encrypt drew no salt or nonce before refusing the passphrase.
    EXPECT_EQ(random.drawn(), 0u);

    // At the limit the file is read (and refused for what it holds).
    EXPECT_EQ(catchFailure([&] { decrypt(QByteArray(kMaxAccountBackupFileBytes, ' ')); }), notSupported());
}

TEST_F(AccountBackupTest, TheEventLoopKeepsTurningWhileKeysAreDerived)
{
    int ticks = 0;
    // A 2 ms timer counts turns of the event loop. At least three ticks during a task show events
    // are handled while the key is derived.
    QTimer timer;
    timer.setInterval(2);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    auto ticksDuring = [&](auto &&work) {
        ticks = 0;
        timer.start();
        work();
        timer.stop();
        return ticks;
    };

    QByteArray key;
    EXPECT_GE(ticksDuring([&] { key = runTask(AccountBackup::derive(kPassphrase, kSalt)); }), 3);
    // The task's key matches a direct PBKDF2 derivation with the published parameters.
    EXPECT_EQ(key, crypto::pbkdf2Sha256(kPassphrase.toUtf8(), kSalt, 600'000, 32));

    QByteArray file;
    EXPECT_GE(ticksDuring([&] { file = encrypt({backupAccount(0)}); }), 3);
    EXPECT_GE(ticksDuring([&] { decrypt(file); }), 3);
}

// ---- the outer object, below the key derivation ----

TEST(AccountBackupFile, OuterMembersAndSizesAreCheckedBeforeAnyKeyIsDerived)
{
    // 29 bytes is the smallest box accepted: 12 nonce bytes, the 16-byte GCM tag and at least one
    // content byte. The 28-byte case below is refused.
    const QByteArray box29(29, '\x42');
    const json::Json valid = outerOf(writeAccountBackupFile({kSalt, box29}));
    auto with = [&](const char *key, const json::Json &value) {
        json::Json outer = valid;
        outer[key] = value;
        return json::dump(outer);
    };
    auto base64 = [](const QByteArray &bytes) { return json::fromQString(encoding::base64Encode(bytes)); };
    struct Case {
        const char *what;
        QByteArray file;
        CaughtFailure expected;
    };
    // A wrong shape, member set, constant or encoding is refused as notSupported. Well-formed
    // members with a wrong salt length, missing base64 padding, a line break or a short box are
    // damaged. Member order does not matter, but an eighth member is refused, unlike the inner
    // content, which ignores extra keys.
    const std::vector<Case> cases = {
        {"valid", json::dump(valid), noFailure()},
        {"members in another order",
         R"({"box":)" + json::dump(valid["box"]) + R"(,"salt":"AAECAwQFBgcICQoLDA0ODw==","cipher":"aes-256-gcm",)"
                                                   R"("iterations":600000,"kdf":"pbkdf2-sha256","v":1,)"
                                                   R"("type":"veltrano-encrypted-account-backup"})",
         noFailure()},
        {"an eighth member", with("note", "x"), notSupported()},
        {"no box", [&] { json::Json o = valid; o.erase("box"); return json::dump(o); }(), notSupported()},
        {"100000 iterations", with("iterations", 100000), notSupported()},
        {"version 2", with("v", 2), notSupported()},
        {"version 1.0", with("v", 1.0), notSupported()},
        {"version \"1\"", with("v", "1"), notSupported()},
        {"another type", with("type", "veltrano-account-backup"), notSupported()},
        {"another kdf", with("kdf", "scrypt"), notSupported()},
        {"another cipher", with("cipher", "aes-128-gcm"), notSupported()},
        {"a salt that is no text", with("salt", 16), notSupported()},
        {"an array", "[]", notSupported()},
        {"no JSON", "veltrano", notSupported()},
        {"not UTF-8", with("type", "x").replace("\"x\"", "\"\xC0\xAF\""), notSupported()},
        {"a salt of 15 bytes", with("salt", base64(kSalt.first(15))), damaged()},
        {"a salt of 17 bytes", with("salt", base64(kSalt + 'x')), damaged()},
        {"a salt without padding", with("salt", "AAECAwQFBgcICQoLDA0ODw"), damaged()},
        {"a box with a line break", with("box", json::asString(valid["box"]).insert(4, QLatin1Char('\n')).toStdString()),
         damaged()},
        {"a box of 28 bytes", with("box", base64(box29.chopped(1))), damaged()},
    };
    // readAccountBackupFile only parses and checks the outer object, so these cases derive no key.
    for (const Case &c : cases)
        EXPECT_EQ(catchFailure([&] { readAccountBackupFile(c.file); }), c.expected) << c.what;

    const SealedAccountBackup read = readAccountBackupFile(json::dump(valid));
    EXPECT_EQ(read.salt, kSalt);
    EXPECT_EQ(read.box, box29);
}

} // namespace
} // namespace veltrano::test
