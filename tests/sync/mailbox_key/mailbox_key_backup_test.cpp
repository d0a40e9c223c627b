/*
 * Tests for MailboxKeyBackup, which encrypts mailbox key text under a passphrase into a JSON file
 * and decrypts it back for the same mailbox. The encrypt and decrypt helpers each build a fresh
 * MailboxKeyBackup and wait for its task. withMember rewrites one member of a valid file to forge
 * variants. The tests cover the round trip and the exact outer members, the refusal sentences for
 * a wrong passphrase, mailbox or tampered box, and argument checks made before any work. They also
 * cover the strict file checks in checkFile, which split broken files into "not supported" and
 * "damaged".
 */
#include "core/encoding.h"
#include "core/json.h"
#include "support/manual_clock.h"
#include "support/async_test.h"
#include "support/caught_failure.h"
#include "sync/mailbox_key/imap_experiment.h"
#include "sync/mailbox_key/mailbox_key_backup.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace veltrano {
namespace {

using test::catchFailure;
using test::formatFailure;
using test::runTask;

const QString kMailbox = QStringLiteral("imap.example.org/alice");
const QString kPassphrase = QStringLiteral("a long enough passphrase");
const QString kNotSupported = QStringLiteral("This is not a supported key backup.");
const QString kDamaged = QStringLiteral("This key backup is damaged.");

ImapExperiment testKey()
{
    return ImapExperiment(QStringLiteral("00112233445566778899aabbccddeeff"),
                          encoding::base64Encode(QByteArray(32, '\x11')), kMailbox,
                          ImapExperiment::kMailboxKeyPayloadLimit);
}

QByteArray encrypt(const QString &keyText, const QString &passphrase = kPassphrase)
{
    // The 60-second wait leaves room for the 600000-iteration key derivation that the files
    // record.
    return runTask(MailboxKeyBackup().encrypt(keyText, kMailbox, passphrase), 60s);
}

QString decrypt(const QByteArray &file, const QString &mailbox = kMailbox, const QString &passphrase = kPassphrase)
{
    return runTask(MailboxKeyBackup().decrypt(file, mailbox, passphrase), 60s);
}

// Parses the whole file, replaces the named member or adds it if it is missing, and serialises
// again. Each forged case therefore differs from a valid file in one member only.
QByteArray withMember(const QByteArray &file, const char *name, const json::Json &value)
{
    json::Json outer = json::parse(file);
    outer[name] = value;
    return json::dump(outer);
}

TEST(MailboxKeyBackupTest, BackupsRoundTripAsThePlainKey)
{
    const ImapExperiment key = testKey();
    ManualClock clock;
    // One file is made from invitation text and one from the plain encoding, yet both must decrypt
    // to the plain encoding.
    const QByteArray first = encrypt(key.encodeInvitation(clock));
    const QByteArray second = encrypt(key.encode());

    const json::Json outer = json::parse(first);
    std::vector<std::string> members;
    for (auto it = outer.begin(); it != outer.end(); ++it)
        members.push_back(it.key());
    // The outer object must hold exactly these seven members, in this order.
    EXPECT_EQ(members, (std::vector<std::string>{"type", "v", "kdf", "iterations", "cipher", "salt", "box"}));
    EXPECT_EQ(outer["type"], "veltrano-mailbox-key-backup");
    EXPECT_EQ(outer["iterations"], 600000);
    // Two encryptions of the same key must differ in both salt and box, so each encrypt draws
    // fresh randomness.
    EXPECT_NE(outer["salt"], json::parse(second)["salt"]);
    EXPECT_NE(outer["box"], json::parse(second)["box"]);

    // The invitation's "expires" is gone: both files hold the plain key JSON.
    EXPECT_EQ(decrypt(first), key.encode());
    EXPECT_EQ(decrypt(second), key.encode());

    EXPECT_EQ(catchFailure([&] { decrypt(first, kMailbox, QStringLiteral("another passphrase")); }),
              formatFailure("The passphrase is incorrect or the backup is damaged."));
    // A different mailbox name gets the mailbox sentence, not the passphrase sentence.
    EXPECT_EQ(catchFailure([&] { decrypt(first, QStringLiteral("imap.example.org/bob")); }),
              formatFailure("Use the key for this same mailbox and server."));

    QByteArray box = encoding::base64Decode(QStringView(json::asString(outer["box"])));
    // Flipping bit 0x40 of decoded byte 14 keeps the file well formed, so decryption itself must
    // fail. That failure uses the same sentence as a wrong passphrase.
    box[14] = char(box[14] ^ 0x40);
    EXPECT_EQ(catchFailure([&] { decrypt(withMember(first, "box", encoding::base64Encode(box).toStdString())); }),
              formatFailure("The passphrase is incorrect or the backup is damaged."));
}

TEST(MailboxKeyBackupTest, PassphraseAndKeyAreCheckedBeforeAnyWork)
{
    const QString refusal = QStringLiteral("Use a passphrase of 12 to 256 characters.");
    // 11 and 257 characters sit just outside the 12 to 256 range, and 1025 copies of a non-ASCII
    // character are refused too. Decrypt gets the passphrase refusal even for a file that is not a
    // backup, so the passphrase is checked first.
    for (const QString &passphrase : {QString(11, u'p'), QString(257, u'p'), QString(1025, u'\u00e9')}) {
        EXPECT_EQ(catchFailure([&] { decrypt(QByteArray("not a backup"), kMailbox, passphrase); }),
                  formatFailure(refusal));
        EXPECT_EQ(catchFailure([&] { encrypt(testKey().encode(), passphrase); }), formatFailure(refusal));
    }
    // Encrypting alice's key for bob's mailbox is refused before any encryption.
    EXPECT_EQ(catchFailure([&] {
                  runTask(MailboxKeyBackup().encrypt(testKey().encode(), QStringLiteral("imap.example.org/bob"),
                                                     kPassphrase));
              }),
              formatFailure("Use the key for this same mailbox and server."));
}

TEST(MailboxKeyBackupTest, FilesAreCheckedStrictlyBeforeTheKeyDerivation)
{
    const QByteArray valid = encrypt(testKey().encode());
    // salt(n) and box(n) are base64 of n raw bytes, so each case sets the decoded length directly.
    const auto salt = [](int n) { return encoding::base64Encode(QByteArray(n, 's')).toStdString(); };
    const auto box = [](int n) { return encoding::base64Encode(QByteArray(n, 'b')).toStdString(); };
    // Padding with spaces brings the valid file to exactly 32768 bytes, which is still accepted.
    // One more byte makes it "not supported".
    QByteArray padded = valid + QByteArray(32768 - valid.size(), ' ');

    // Wrong structure is "not supported": an extra member, iterations of 600001 or 600000.0,
    // another type, v 2, a non-string salt, a top-level array or invalid UTF-8. The right shape
    // with bad contents is "damaged": salts of 15 or 17 bytes, boxes of 28 or 16385 bytes, or a
    // box that is not base64. Boxes of 29 and 16384 bytes are the accepted bounds.
    const struct {
        QByteArray file;
        QString failure;
    } cases[] = {
        {valid, QString()},
        {padded, QString()},
        {withMember(valid, "box", box(29)), QString()},
        {withMember(valid, "box", box(16384)), QString()},
        {padded + ' ', kNotSupported},
        {withMember(valid, "extra", 1), kNotSupported},
        {withMember(valid, "iterations", 600001), kNotSupported},
        {withMember(valid, "iterations", 600000.0), kNotSupported},
        {withMember(valid, "type", "veltrano-encrypted-account-backup"), kNotSupported},
        {withMember(valid, "v", 2), kNotSupported},
        {withMember(valid, "salt", 5), kNotSupported},
        {QByteArray("[]"), kNotSupported},
        {QByteArray("{\xff}"), kNotSupported},
        {withMember(valid, "salt", salt(15)), kDamaged},
        {withMember(valid, "salt", salt(17)), kDamaged},
        {withMember(valid, "box", box(28)), kDamaged},
        {withMember(valid, "box", box(16385)), kDamaged},
        {withMember(valid, "box", "not base64"), kDamaged},
    };
    // An empty expected failure means checkFile must not throw. The first 120 bytes of the file
    // are printed when a case fails.
    for (const auto &c : cases)
        EXPECT_EQ(catchFailure([&] { MailboxKeyBackup::checkFile(c.file); }),
                  c.failure.isEmpty() ? test::noFailure() : formatFailure(c.failure))
            << c.file.left(120).toStdString();

    // Over the limit, decrypt refuses without starting a worker.
    EXPECT_EQ(catchFailure([&] { runTask(MailboxKeyBackup().decrypt(padded + ' ', kMailbox, kPassphrase), 1s); }),
              formatFailure(kNotSupported));
}

} // namespace
} // namespace veltrano
