/*
 * Tests how the mailbox cache keeps each message list as one sealed row in a `snapshots` table,
 * using the fixture's cache, key slot and clock. Most tests save through the cache, then open the
 * file directly through inspect() to read or overwrite a row's `encrypted` text, and read back
 * through the cache to see what it returns or refuses. offlineList rebuilds the plaintext the
 * cache is expected to seal, and storedText and storeText reach a row by scope and name. Also
 * covered: rows from an earlier layout, how scopes follow account settings, binding of a seal to
 * its row, sealing and opening in parts, and which operations fail when one row cannot be read.
 */
#include "mailbox_cache_fixture.h"

#include "core/crypto.h"
#include "core/json.h"
#include "domain/mail_offline_json.h"
#include "support/sequence_random_source.h"

#include <algorithm>
#include <cstring>

namespace veltrano::test {
namespace {

using MailboxCacheSnapshot = MailboxCacheFixture;

// Folder used by most tests; inboxName() turns it into the row name through messageListName, which
// the first test shows is the hex SHA-256 of "INBOX".
const QString kInbox = QStringLiteral("INBOX");

QString inboxName() { return mail_cache::messageListName(kInbox); }

// One offline::encodeMessage object per message, in the given order, so an empty list gives `[]`;
// json::dump of this is the exact plaintext a save should seal.
json::Json offlineList(const QList<MailItem> &messages)
{
    json::Json list = json::Json::array();
    for (const MailItem &message : messages)
        list.push_back(offline::encodeMessage(message));
    return list;
}

// Returns a null QString when no row matches, because scalar then yields no value; std::get throws
// std::bad_variant_access if the column holds something other than text.
QString storedText(Database &db, const QString &scope, const QString &name)
{
    const auto text = db.scalar("SELECT encrypted FROM snapshots WHERE scope = ?1 AND name = ?2", scope, name);
    return text ? std::get<QString>(*text) : QString();
}

// The ASSERT catches an UPDATE that matched no row, which would otherwise pass silently and leave
// the test reading the old text; it records a fatal failure and returns from this helper only.
void storeText(Database &db, const QString &scope, const QString &name, const QString &text)
{
    db.run("UPDATE snapshots SET encrypted = ?3 WHERE scope = ?1 AND name = ?2", scope, name, text);
    ASSERT_EQ(db.changes(), 1);
}

TEST_F(MailboxCacheSnapshot, ARowHoldsTheSealedOfflineFormsUnderDigestNames)
{
    open();
    const ClientAccount account = imapAccount();
    // One message with a loaded body and one header only, so the sealed plaintext carries both
    // forms.
    const QList<MailItem> page = {loaded(header(2), "two"), header(1)};
    runTask(cache->saveHeaders(account, kInbox, page));

    // The identifiers are digests of fixed texts; files on other devices
    // depend on them.
    const QString scope =
        encoding::hexEncode(crypto::sha256(R"(["a","a@example.com","a","imap.example.com",993,false])"));
    EXPECT_EQ(mail_cache::scopeOf(account), scope);
    // The owner is the digest of the account name and the row name the digest of the folder name,
    // both hex-encoded.
    const QString owner = encoding::hexEncode(crypto::sha256("a"));
    const QString name = encoding::hexEncode(crypto::sha256("INBOX"));
    Database db = inspect();
    {
        // After one save the row is at revision 1 and `updated` holds the fixture clock's time in
        // milliseconds.
        auto row = db.prepare("SELECT scope, name, revision, updated FROM snapshots");
        ASSERT_TRUE(row.step());
        EXPECT_EQ(row.text(0), scope);
        EXPECT_EQ(row.text(1), name);
        EXPECT_EQ(row.integer(2), 1);
        EXPECT_EQ(row.integer(3), clock.now().toMSecsSinceEpoch());
    }
    // cache_owners maps the scope to its owner, and that owner's generation is 1 after the first
    // write.
    EXPECT_EQ(std::get<QString>(*db.scalar("SELECT owner FROM cache_owners WHERE scope = ?1", scope)), owner);
    EXPECT_EQ(std::get<std::int64_t>(*db.scalar("SELECT generation FROM cache_generations WHERE owner = ?1", owner)),
              1);

    // base64(nonce ‖ ciphertext ‖ tag), opened here without the cache's code.
    const QByteArray sealed = encoding::base64Decode(QStringView(storedText(db, scope, name)));
    // The key slot holds the 32-byte key in base64; the first 12 sealed bytes are the nonce and
    // the rest go to AES-256-GCM as ciphertext and tag.
    const QByteArray key = encoding::base64Decode(QStringView(keySlot()));
    // The associated data names the scope and row, so a seal opens only under the row it was
    // written for (see ASnapshotOnlyOpensInTheRowItWasWrittenFor).
    const QByteArray plain = crypto::aes256GcmOpen(key, sealed.first(12), sealed.sliced(12),
                                                   "veltrano.mail-cache.v1:" + scope.toUtf8() + ':' + name.toUtf8());
    // The stored plaintext is the compact dump of offlineList(page), byte for byte.
    EXPECT_EQ(plain, json::dump(offlineList(page)));

    // Saving the same page again compares only the nonce, since identical plaintext would
    // otherwise give identical text.
    runTask(cache->saveHeaders(account, kInbox, page));
    EXPECT_NE(encoding::base64Decode(QStringView(storedText(db, scope, name))).first(12), sealed.first(12))
        << "every write takes a fresh nonce";
}

// A row exactly as builds before this one wrote it, in a file from before the
// `updated` column: the stored text pinned byte for byte (sealed under the
// key 00 01 … 1f with the nonce 64 65 … 6f), and the plaintext it holds,
// which today's writer must still produce for the same messages.
TEST_F(MailboxCacheSnapshot, ARowWrittenByAnEarlierBuildStillOpens)
{
    // Today's writer must reproduce this text exactly (checked below), including escapes for
    // quotes, tabs, backslashes, control characters and non-ASCII.
    const QByteArray plaintext = R"json([{"uid":2,"validity":7,"folder":"INBOX","from":"Zoë","email":"zoe@example.com","replyContext":"{\"inReplyTo\":\"<a@x>\",\"references\":[\"<a@x>\"]}","toAddresses":["a@example.com"],"ccAddresses":[],"replyToAddresses":[],"subject":"Grüße \"quoted\" 😀","date":"2023-11-14T22:13:22.000Z","body":"line one\nline\ttwo \\ \u0001 end","formattedBody":"{\"v\":3}","bodyLoaded":true,"bodyDecoderRevision":8,"attachments":[{"name":"a.pdf","size":10,"contentId":"c1","inline":true}],"attachmentsTruncated":false,"read":true,"starred":false},)json"
                                 R"json({"uid":1,"validity":7,"folder":"INBOX","from":"Sender 1","email":"sender@example.com","replyContext":"{\"inReplyTo\":\"\",\"references\":[]}","toAddresses":[],"ccAddresses":[],"replyToAddresses":[],"subject":"Subject 1","date":"2023-11-14T22:13:21.000Z","body":"","bodyLoaded":false,"bodyDecoderRevision":8,"attachments":[],"attachmentsTruncated":false,"read":false,"starred":true}])json";
    const char *const stored = "ZGVmZ2hpamtsbW5vE2D8ExCNdKQMTn2euwkDmSu2fyixW99Qwb7ALJ7Rh3K2oA6CA0q5KN+VClCQYPDtQTRbTAJmY02XkMW6"
        "zbuH8Gfpm2uuKlZ15wrDIH7nE8pGCnpEy7zOqbGFU7wPMXRz9S2wFwUf3Q7fg4qq/i+CtAAX4V+5R+UWniWxw7/SbbVX8fvN"
        "Gm5gEZIVdDnowCS8yuWgO3JnpOZe0BopknTWifVCBWbL/oCgDiDAmpwYxuD1nqCLap9wrBtAdSyw5Wy9r1wk0PNIWCMwGhsP"
        "PG6dSSQs5Gf0K2nO0CJZicDHYp4sTceY1qcRHF3en21ryuXxDPR23pywiK+b0jqbvaZ6uVtR7uEJTLbsnzrmtsuLLyGFunl+"
        "lw1KVOp5dGBBSnRDidY5SRoK2ZFConTwmpmzi2h/PrUnaSe2f4UabqG/THX8cbGEKzgh3aK9bVG4VUVD2JpmXvF2iLz2uc//"
        "DYzsbYamoMJKLQuFk72WhzVhkDRpqMAy++TVw3RimpQaqI2PBFsqKdv3pUDBpwb8KLXV+/QGPiHzG+yLyDtQAIxwSkJUODoH"
        "0EudS+Roqsr+Lo4aEKoxtdQPA4Igx6G8X0+LPF4pOXHFQyRaB/2TMH4LPn/GbqSAOVCFKCw8TDqQkNzzTC6Pd2hCjcXWQOfn"
        "/7qsEhPevSyJzGUnEAjm+dn4ZO2BJZ20Hsu0TZDQRXXE1dfG35UXxSMk9NvLcJViFrk0it6Bmqr3a5TfiWn+DJ81tbDrMNh7"
        "WKMikFivOkQ/EXH3ijVm7GsQ09+YkWTmEEkr6B5yGGsiZyt4VUQdBIK/gsgBjsacLGzZ3Qxeb6LaF20+MuA3iO4CXAKvQz02"
        "QV8Ri8DAaPVJLre5qt791dW8ZIQqmLAKqHz8yK91FPF02zFrkN6BKmXjsLOtlc7XBzH8moDP/HpNtg2i/yyvyP7R/ifdlsPx"
        "loE29WRMJoPkRARzdocPwE+5ussg8SYM/d3fM5mLFjRqXazDrDGgFkXSLYxmCplUWG7iPjKM6Z0pQ6WrL2qPPKnzW7lRwusH"
        "kb/5Im4kQ/plv/4a3ga9N8bF1U0RetRmlHjC3L5zSJgguGdd8eyA3BZr/ZW7EpS4sQsgXxclXvAX3zjjwYSWfi2pe/SGyjbF"
        "2C9ksUw2fHrKHzqMv3vAlIW21Et/6mdFJxZvg4IQsLcugXVyWTmTKHjAPhZXdhsRWFxVFL7mSIdroJiBjZ/iz3GvYNNERS7R"
        "Gx/y/B9ddhlr9A==";
    // The scope is computed by today's code, so the old row is keyed the same way a current write
    // would key it.
    const ClientAccount account = imapAccount();
    const QString scope = mail_cache::scopeOf(account);
    {
        // Builds the older four-column table by hand at revision 3; open() runs afterwards and
        // must accept a file in this layout.
        Database db(path());
        db.exec("CREATE TABLE snapshots (scope TEXT NOT NULL, name TEXT NOT NULL, revision INTEGER NOT NULL, "
                "encrypted TEXT NOT NULL, PRIMARY KEY (scope, name))");
        db.run("INSERT INTO snapshots VALUES (?1, ?2, 3, ?3)", scope, inboxName(), QString::fromLatin1(stored));
    }
    // Bytes 0 through 31 become the key in the slot before open(), so the cache opens the pinned
    // text with the key it was sealed under.
    QByteArray key(32, Qt::Uninitialized);
    for (int i = 0; i < 32; ++i)
        key[i] = char(i);
    keySlot() = encoding::base64Encode(key);
    open();

    // The first message is rebuilt field by field to match the pinned object: the body with a tab,
    // backslash and \x01, one inline attachment, non-ASCII sender and subject, a reply context,
    // and read set.
    MailItem zoe = loaded(header(2), "line one\nline\ttwo \\ \x01 end")
                       .copyWith({.attachments = QList<MailAttachment>{MailAttachment(
                                      "a.pdf", 10, {.contentId = QStringLiteral("c1"), .isInline = true})}});
    MailItem::Fields fields = zoe.fields();
    fields.from = QStringLiteral("Zo\u00eb");
    fields.email = "zoe@example.com";
    fields.subject = QStringLiteral("Gr\u00fc\u00dfe \"quoted\" \U0001F600");
    fields.replyContext = ReplyContext("<a@x>", {"<a@x>"});
    fields.read = true;
    // The second message is header(1) with no recipients and starred, matching the second pinned
    // object.
    MailItem::Fields second = header(1).fields();
    second.toAddresses.clear();
    second.starred = true;
    const QList<MailItem> expected = {MailItem(fields), MailItem(second)};

    // Reading gives back the messages, and encoding them gives the pinned plaintext, so old and
    // new rows hold the same form.
    EXPECT_EQ(runTask(cache->messages(account, kInbox)), expected);
    EXPECT_EQ(json::dump(offlineList(expected)), plaintext);

    // The next write replaces it in the same form: text, revision 4.
    runTask(cache->saveHeaders(account, kInbox, expected));
    Database db = inspect();
    // The rewrite keeps the value as SQLite text, not a blob, and continues the revision from 3 to
    // 4.
    EXPECT_EQ(std::get<QString>(*db.scalar("SELECT typeof(encrypted) FROM snapshots")), "text");
    EXPECT_EQ(std::get<std::int64_t>(*db.scalar("SELECT revision FROM snapshots")), 4);
    EXPECT_EQ(runTask(cache->messages(account, kInbox)), expected);
}

TEST_F(MailboxCacheSnapshot, ScopesFollowTheAccountsServerSettings)
{
    open();
    runTask(cache->saveHeaders(imapAccount(), kInbox, {header(1)}));
    // Copies the default IMAP account's fields, applies one edit, and builds a new account from
    // them.
    const auto changed = [](auto change) {
        ClientAccount::Fields fields = imapAccount().fields();
        change(fields);
        return ClientAccount(fields);
    };
    // sameScope true means the changed account still finds the one-message list saved under the
    // original account; false means it maps to another scope, which holds no list, so messages()
    // returns an empty list.
    struct Case {
        const char *name;
        ClientAccount account;
        bool sameScope;
    } const cases[] = {
        {"IMAP host in upper case", changed([](auto &f) { f.imapHost = "IMAP.Example.COM"; }), true},
        {"other password and SMTP host", changed([](auto &f) { f.password = "new", f.smtpHost = "smtp2"; }), true},
        {"IMAP port", imapAccount("a", 143), false},
        {"STARTTLS", changed([](auto &f) { f.imapStartTls = true; }), false},
        {"user name", changed([](auto &f) { f.username = "a2"; }), false},
        {"address", changed([](auto &f) { f.email = "a2@example.com"; }), false},
        {"IMAP host", changed([](auto &f) { f.imapHost = "imap2.example.com"; }), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Per the cases: an upper-case IMAP host, a new password and another SMTP host keep the
        // scope; a new port, STARTTLS, user name, address or IMAP host change it.
        EXPECT_EQ(runTask(cache->messages(c.account, kInbox)).size(), c.sameScope ? 1 : 0);
    }
}

TEST_F(MailboxCacheSnapshot, ASnapshotOnlyOpensInTheRowItWasWrittenFor)
{
    open();
    const ClientAccount a = imapAccount("a");
    const ClientAccount b = imapAccount("b");
    runTask(cache->saveHeaders(a, kInbox, {header(1)}));
    runTask(cache->saveHeaders(a, "Archive", {header(2, "Archive")}));
    runTask(cache->saveHeaders(b, kInbox, {header(3)}));
    Database db = inspect();
    // Copies a's valid INBOX seal into a's Archive row and into b's INBOX row, so only the row it
    // sits in differs.
    const QString sealed = storedText(db, mail_cache::scopeOf(a), inboxName());
    storeText(db, mail_cache::scopeOf(a), mail_cache::messageListName("Archive"), sealed);
    storeText(db, mail_cache::scopeOf(b), inboxName(), sealed);

    // A seal moved to another row fails its authentication check and surfaces with the
    // AuthenticationError message, while the row it was written for still opens.
    const CaughtFailure unauthenticated{FailureKind::Other, AuthenticationError().message()};
    EXPECT_EQ(catchFailure([&] { runTask(cache->messages(a, "Archive")); }), unauthenticated);
    EXPECT_EQ(catchFailure([&] { runTask(cache->messages(b, kInbox)); }), unauthenticated);
    EXPECT_EQ(runTask(cache->messages(a, kInbox)), QList<MailItem>{header(1)});
}

// The stored text is sealed and read a part at a time; split anywhere, it is
// the text of the whole: sealed pieces give what one piece gives, and a text
// read in parts opens, or fails, as the whole text does.
TEST_F(MailboxCacheSnapshot, ASnapshotSealedAndReadInPartsIsTheWholeOne)
{
    const QByteArray key(32, 'k');
    const QString scope = QStringLiteral("scope");
    // Builds a reader callback over `text` for the streaming open(): each request for `bytes` at
    // `offset` is copied from the text, and a request past its end fails the test.
    const auto readFrom = [](const QByteArray &text) {
        return [&text](qsizetype offset, char *to, qsizetype bytes) {
            ASSERT_LE(offset + bytes, text.size());
            std::memcpy(to, text.constData() + offset, size_t(bytes));
        };
    };
    // Sealed sizes just before, at and after the 48 KiB sealed part and the
    // 64 KiB read part (49,152 sealed bytes), with each padding.
    for (const qsizetype sealedBytes : {30, 49151, 49152, 49153, 49154, 98304, 98305}) {
        // 28 bytes of overhead, the 12-byte nonce plus the 16-byte GCM tag; for 49152 sealed bytes
        // that is 49124 plaintext bytes, i.e. `["` plus 49120 x plus `"]`, and for 30 it is just
        // `[]`.
        const qsizetype plainBytes = sealedBytes - 28;
        const QByteArray plaintext = plainBytes < 4 ? "[]" : "[\"" + QByteArray(plainBytes - 4, 'x') + "\"]";
        SCOPED_TRACE(plaintext.size());
        // Two fresh sources are used (here and at sameNonces) so both seals draw the same nonce;
        // without that the piecewise and whole results could not be compared byte for byte.
        SequenceRandomSource nonces;
        MailboxSnapshotCipher cipher(key, nonces);
        const QByteArray whole = cipher.sealText(scope, inboxName(), plaintext);
        for (const qsizetype cut : {qsizetype(0), qsizetype(1), plaintext.size() / 2, qsizetype(49151)}) {
            const QByteArrayView view(plaintext);
            // A cut past the end is clamped, so for the two-byte `[]` the cut at 49151 becomes 2
            // and the last piece is empty.
            const qsizetype at = std::min(cut, view.size());
            // An empty middle view is included so sealing must cope with zero-length pieces
            // anywhere.
            const QByteArrayView pieces[] = {view.first(at), QByteArrayView(), view.sliced(at)};
            SequenceRandomSource sameNonces;
            // The buffer starts non-empty to show sealText replaces the output rather than
            // appending to it.
            QByteArray stored("left over");
            MailboxSnapshotCipher(key, sameNonces).sealText(scope, inboxName(), pieces, stored);
            EXPECT_EQ(stored, whole) << "cut at " << at;
        }
        // Opening through the part-by-part reader must yield what opening the whole text at once
        // yields.
        EXPECT_EQ(cipher.open(scope, inboxName(), whole.size(), readFrom(whole)),
                  cipher.open(scope, inboxName(), QByteArrayView(whole)));
        QByteArray bad = whole;
        // A '*' five characters from the end is not base64, so the failure must be reported even
        // when it lies in the last part read.
        bad[bad.size() - 5] = '*';
        EXPECT_EQ(catchFailure([&] { cipher.open(scope, inboxName(), bad.size(), readFrom(bad)); }),
                  formatFailure("Invalid base64 text."));
    }
}

// A row whose text is not text is refused as the strict reader refuses it.
TEST_F(MailboxCacheSnapshot, ARowOfAnotherTypeFailsAsBefore)
{
    open();
    const ClientAccount account = imapAccount();
    runTask(cache->saveHeaders(account, kInbox, {header(1)}));
    Database db = inspect();
    // Turns the stored text into a blob of the same bytes; reading it must fail with the type
    // failure rather than decode the bytes.
    db.run("UPDATE snapshots SET encrypted = CAST(encrypted AS BLOB)");
    EXPECT_EQ(catchFailure([&] { runTask(cache->messages(account, kInbox)); }), typeFailure());
}

// A row that cannot be opened fails every operation that reads it and
// nothing else; it stays until a write that does not read it replaces or
// deletes it.
TEST_F(MailboxCacheSnapshot, AnUnreadableRowFailsOnlyTheOperationsThatReadIt)
{
    // Each case writes a chosen text into the INBOX row and names the failure every reading
    // operation should then give.
    struct Case {
        const char *name;
        std::function<QString(MailboxSnapshotCipher &, const QString &scope)> stored;
        CaughtFailure expected;
    } const cases[] = {
        {"longer than the read limit", [](auto &, auto &) { return QString(12'582'913, 'A'); },
         formatFailure("Offline snapshot too large.")},
        {"at the read limit", [](auto &, auto &) { return QString(12'582'912, 'A'); },
         {FailureKind::Other, AuthenticationError().message()}},
        {"not base64", [](auto &, auto &) { return QStringLiteral("a b="); }, formatFailure("Invalid base64 text.")},
        {"shorter than nonce and tag", [](auto &, auto &) { return encoding::base64Encode(QByteArray(27, 'x')); },
         formatFailure("Invalid offline snapshot.")},
        {"an object, not an array",
         [](MailboxSnapshotCipher &cipher, const QString &scope) { return cipher.seal(scope, inboxName(), "{}"); },
         formatFailure("Invalid offline snapshot.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case, so each starts from its own file with a clean INBOX and Sent list.
        MailboxCacheRig rig;
        rig.open();
        const ClientAccount account = imapAccount();
        runTask(rig.cache->saveHeaders(account, kInbox, {header(1)}));
        // The Sent list is an unrelated row that must keep reading after INBOX breaks.
        runTask(rig.cache->saveHeaders(account, "Sent", {header(2, "Sent")}));
        Database db = rig.inspect();
        MailboxSnapshotCipher cipher = rig.snapshotCipher();
        const QString scope = mail_cache::scopeOf(account);
        const QString text = c.stored(cipher, scope);
        storeText(db, scope, inboxName(), text);

        EXPECT_EQ(catchFailure([&] { runTask(rig.cache->messages(account, kInbox)); }), c.expected);
        // saveHeaders and forgetMessage read the INBOX list before writing, so they fail the same
        // way as messages() and leave the row as it was.
        EXPECT_EQ(catchFailure([&] { runTask(rig.cache->saveHeaders(account, kInbox, {header(3)})); }), c.expected);
        EXPECT_EQ(catchFailure([&] { runTask(rig.cache->forgetMessage(account, header(1))); }), c.expected);
        EXPECT_EQ(storedText(db, scope, inboxName()), text) << "the row stays as it is";
        EXPECT_EQ(runTask(rig.cache->messages(account, "Sent")).size(), 1);

        // Saving a folder list without INBOX removes its list without reading it, after which the
        // inbox reads as empty.
        const QList<MailFolder> withoutInbox = {MailFolder("Sent", "Sent", "sent", true)};
        runTask(rig.cache->saveFolders(account, withoutInbox));
        EXPECT_TRUE(runTask(rig.cache->messages(account, kInbox)).isEmpty());
    }
}

// A page that carries every body skips reading only a list this connection
// wrote itself; a row another connection changed is read, and refused, as
// before.
TEST_F(MailboxCacheSnapshot, APageWithEveryBodyStillReadsARowAnotherConnectionChanged)
{
    open();
    const ClientAccount account = imapAccount();
    // Two saves by this connection, each with every body loaded, so the second could skip reading
    // its own earlier list.
    runTask(cache->saveHeaders(account, kInbox, {loaded(header(1), "one")}));
    runTask(cache->saveHeaders(account, kInbox, {loaded(header(2), "two"), loaded(header(1), "one")}));
    Database db = inspect();
    const QString scope = mail_cache::scopeOf(account);
    const QString text = QStringLiteral("a b=");
    // The row is changed through another connection; the next save must notice and read it instead
    // of relying on what it wrote.
    storeText(db, scope, inboxName(), text);

    EXPECT_EQ(catchFailure([&] { runTask(cache->saveHeaders(account, kInbox, {loaded(header(3), "three")})); }),
              formatFailure("Invalid base64 text."));
    EXPECT_EQ(storedText(db, scope, inboxName()), text) << "the row stays as it is";
}

TEST_F(MailboxCacheSnapshot, AMessageOfAnotherBodyRevisionReadsAsNotLoaded)
{
    open();
    const ClientAccount account = imapAccount();
    runTask(cache->saveHeaders(account, kInbox, {header(1)}));
    json::Json list = offlineList({loaded(header(2), "old two"), loaded(header(1), "one")});
    // The first message gets decoder revision 7, while the writer uses 8 (as in the pinned
    // plaintext above).
    list[0]["bodyDecoderRevision"] = 7;
    Database db = inspect();
    const QString scope = mail_cache::scopeOf(account);
    // Sealed with the fixture's cipher under the right scope and name, so only the revision number
    // differs from a normal row.
    storeText(db, scope, inboxName(), snapshotCipher().seal(scope, inboxName(), json::dump(list)));

    const QList<MailItem> read = runTask(cache->messages(account, kInbox));
    ASSERT_EQ(read.size(), 2);
    EXPECT_FALSE(read[0].bodyLoaded());
    EXPECT_EQ(read[0].body(), "old two") << "the old text still comes back";
    EXPECT_EQ(read[1], loaded(header(1), "one"));

    // The next header save keeps only the current revision's body.
    runTask(cache->saveHeaders(account, kInbox, {header(2), header(1)}));
    EXPECT_EQ(runTask(cache->messages(account, kInbox)), QList<MailItem>({header(2), loaded(header(1), "one")}));
}

} // namespace
} // namespace veltrano::test
