/*
 * Tests for LocalCipher, which turns text into "vl1:"-prefixed base64 of nonce, ciphertext and
 * tag, and opens it only under the same key and the same context string. The first group pins the
 * exact sealed bytes for a known nonce, round trips awkward text, and checks which sentence each
 * malformed value fails with. The second group builds a plain SQLite store in WAL mode with
 * makePlainDatabase, runs migrate on it, and then inspects rows, triggers, the local_encryption
 * proof and scrub flag, and the raw file bytes. snapshot and expectNoPlainTextOnDisk are the
 * shared checks that show a migration changed nothing, or left no plain text in the main file or
 * its WAL.
 */
#include "core/crypto.h"
#include "core/encoding.h"
#include "core/sqlite.h"
#include "data/local/local_cipher.h"
#include "support/sequence_random_source.h"
#include "support/failure_of.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace veltrano {
namespace {

// Fills all 32 bytes with one character, which is the only key size LocalCipher accepts; tests
// that share a fill share a key.
QByteArray keyOf(char fill) { return QByteArray(32, fill); }

using test::failureMessage;

// ---- sealing and opening ----

TEST(LocalCipher, SealsExactlyWithAKnownNonce)
{
    // Key bytes 0, 1, …, 31, so the expected sealed strings below can be computed independently.
    QByteArray key;
    for (int i = 0; i < 32; ++i)
        key.append(char(i));
    // Each seal draws 12 nonce bytes from this source, so the second seal below gets the next
    // twelve.
    SequenceRandomSource random; // nonces 00..0b, then 0c..17
    const LocalCipher cipher(key, random);

    // Computed independently (AES-256-GCM, nonce ‖ ciphertext ‖ tag, standard base64).
    const QString context = sealedValueContext("settings", "records", "r1", "payload");
    EXPECT_EQ(context, "settings/records/r1/payload");
    // "Grüße" is 7 UTF-8 bytes (ü and ß take two each), so the sealed value is 12 + 7 + 16 = 35
    // bytes, which is 48 base64 characters ending in one '='.
    const QString sealed = cipher.seal(context, QString::fromUtf8("Grüße"));
    EXPECT_EQ(sealed, "vl1:AAECAwQFBgcICQoLAHAVpwZ6p2D/C4l+pV25Y6TH93E9xqk=");
    EXPECT_EQ(cipher.open(context, sealed), QString::fromUtf8("Grüße"));

    // Both context helpers build slash-joined strings, and open below is given the literal
    // "settings/proof" to show that only the string's value matters.
    EXPECT_EQ(localEncryptionProofContext("settings"), "settings/proof");
    const QString empty = cipher.seal(localEncryptionProofContext("settings"), QString());
    // Empty text still seals to 12 nonce bytes plus a 16-byte tag.
    EXPECT_EQ(empty, "vl1:DA0ODxAREhMUFRYX7wHQB7xa1PwnEX40LIUdpg==");
    // sliced(4) drops the "vl1:" prefix; 12 + 0 + 16 = 28 bytes is the smallest well-formed
    // payload.
    EXPECT_EQ(encoding::base64Decode(QStringView(empty).sliced(4)).size(), 28);
    EXPECT_EQ(cipher.open("settings/proof", empty), QString());
}

// With the default random source every seal draws a new nonce, so sealing the same text twice must
// give different strings that both open to it.
TEST(LocalCipher, RoundTripsTextAndNeverRepeatsASealedValue)
{
    const LocalCipher cipher(keyOf('k'));
    const QString context = sealedValueContext("drafts", "drafts", "d1", "body");
    // Covers empty text, a non-BMP emoji, a leading BOM, an embedded NUL (the explicit length 10
    // keeps it from ending the string) and a 5000-character value.
    const QString texts[] = {QString(), "a", QString::fromUtf8("é\u00a0😀"), QString(QChar(0xfeff)) + "bom",
                             QStringView(u"nul\0inside", 10).toString(), QString(5000, QChar('x'))};
    for (const QString &text : texts) {
        const QString first = cipher.seal(context, text);
        const QString second = cipher.seal(context, text);
        EXPECT_NE(first, second) << "fresh nonce per seal";
        EXPECT_EQ(cipher.open(context, first), text);
        EXPECT_EQ(cipher.open(context, second), text);
    }
}

// The context is passed to AES-GCM together with the data, so a change to any one part, or a split
// of the same characters at different slashes, must make open throw.
TEST(LocalCipher, AContextDifferingInAnyPartFailsAuthentication)
{
    const LocalCipher cipher(keyOf('k'));
    const QString sealed = cipher.seal(sealedValueContext("settings", "records", "r1", "payload"), "secret");
    const QString others[] = {
        sealedValueContext("drafts", "records", "r1", "payload"),
        sealedValueContext("settings", "changes", "r1", "payload"),
        sealedValueContext("settings", "records", "r2", "payload"),
        sealedValueContext("settings", "records", "r1", "value"),
        sealedValueContext("settings", "records", "r1/payload", ""),
        localEncryptionProofContext("settings"),
        QString(),
    };
    // The null context must also fail; only the exact sealing context authenticates.
    for (const QString &context : others)
        EXPECT_THROW(cipher.open(context, sealed), AuthenticationError) << context.toStdString();
    // Same context but a different key fails in the same way.
    EXPECT_THROW(LocalCipher(keyOf('x')).open(sealedValueContext("settings", "records", "r1", "payload"), sealed),
                 AuthenticationError);
}

// Each malformed value maps to one fixed sentence, which shows the order of checks: prefix first,
// then base64, then minimum length, then authentication, then UTF-8.
TEST(LocalCipher, OpenRefusesMalformedValuesWithTheirSentences)
{
    const LocalCipher cipher(keyOf('k'));
    const QString context = "settings/sync_meta/k/value";
    // "text" seals to 12 + 4 + 16 = 32 bytes, which is 44 base64 characters ending in '='.
    const QString sealed = cipher.seal(context, "text");
    QString altered = sealed;
    // Index 10 is the seventh base64 character after "vl1:"; the first 16 characters encode the
    // 12-byte nonce, so this changes a nonce byte and authentication fails.
    altered[10] = altered[10] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    // Bytes 0xff 0xfe are sealed under the correct key and context, so authentication passes and
    // only the UTF-8 decoding step can reject them.
    const QByteArray nonce(12, 'n');
    const QString notUtf8 =
        "vl1:" + encoding::base64Encode(nonce + crypto::aes256GcmSeal(keyOf('k'), nonce, "\xff\xfe", context.toUtf8()));

    const struct {
        QString value;
        const char *failure;
    } cases[] = {
        {"", "Expected encrypted local data."},
        {"text", "Expected encrypted local data."},
        {"VL1:" + sealed.sliced(4), "Expected encrypted local data."},
        {" " + sealed, "Expected encrypted local data."},
        {"vl1:", "Incomplete encrypted local data."},
        {"vl1:" + encoding::base64Encode(QByteArray(27, 'x')), "Incomplete encrypted local data."},
        {"vl1:@@@@", "Invalid base64 text."},
        {sealed + "\n", "Invalid base64 text."},
        {sealed.chopped(2), "Invalid base64 text."},
        {notUtf8, "Encrypted local data is not valid text."},
        {altered, "Encrypted data could not be authenticated."},
    };
    // failureMessage runs the lambda and returns the message of what it throws, so the exception
    // type is not compared here.
    for (const auto &c : cases)
        EXPECT_EQ(failureMessage([&] { cipher.open(context, c.value); }), c.failure) << c.value.toStdString();
    // The altered value must also raise the specific AuthenticationError type, not just carry the
    // right sentence.
    EXPECT_THROW(cipher.open(context, altered), AuthenticationError);
}

// Every size other than 32 bytes, including 0 and 64, is refused with one sentence.
TEST(LocalCipher, RequiresA256BitKey)
{
    for (int size : {0, 16, 31, 33, 64})
        EXPECT_EQ(failureMessage([&] { LocalCipher(QByteArray(size, 'k')); }), "A 256-bit local key is required.") << size;
    // sizeof counts the terminating NUL, hence the subtraction; the marker text is 28 characters.
    EXPECT_EQ(sizeof(localEncryptionMarkerText) - 1, 28u);
}

// ---- migrate on real database files ----

const QString scope = "settings";
// Target user_version written by migrate; the plain fixture starts at 1.
const int version = 2;
// The third table's names need quoting: a space and embedded quotes.
const std::vector<SealedColumn> sealedColumns = {
    {"records", "id", "payload"},
    {"sync_meta", "key", "value"},
    {"draft \"notes\"", "note id", "the body"},
};

// Plain texts of the fixture by (table, key); all are distinctive ASCII so
// the raw file bytes can be searched for them.
const std::map<std::pair<QString, QString>, QString> plainValues = {
    {{"records", "r1"}, "plain-record-one"},
    {{"records", "r/2"}, QString::fromUtf8("plain-record-two ü")},
    {{"sync_meta", "autoSync"}, "plain-meta-value"},
    {{"draft \"notes\"", "n1"}, "plain-note-body"},
    {{"draft \"notes\"", "n2"}, ""},
    {{"draft \"notes\"", "n3"}, "vl1:plain-that-looks-sealed"},
};
// Repeated 1000 times (20,000 bytes) in the fixture, then deleted, so it survives only in freed
// pages.
const QByteArray deletedSecret = "plain-deleted-secret";

// An older plain store in WAL mode, written so that plain text sits in the
// main file, in the WAL, and in freed pages (a deleted row).
Database makePlainDatabase(const QString &path)
{
    // The Database is returned still open, so its WAL is not checkpointed away before the test
    // runs migrate.
    Database db(path);
    db.exec("PRAGMA journal_mode=WAL");
    // Written as a build without secure delete would (Debian's SQLite turns
    // it on by default), so freed pages keep their text.
    db.exec("PRAGMA secure_delete=OFF");
    // Keeps waits on a locked file short, so a blocked operation fails quickly rather than hanging
    // the test.
    db.setBusyTimeout(50);
    // The third table's name and columns use doubled quotes inside quoted identifiers, which
    // migrate must handle.
    db.exec("CREATE TABLE records (id TEXT PRIMARY KEY, kind TEXT NOT NULL, payload TEXT NOT NULL);"
            "CREATE TABLE sync_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
            // Untyped columns keep numbers as numbers (TEXT affinity would
            // turn them into text).
            "CREATE TABLE \"draft \"\"notes\"\"\" (\"note id\" PRIMARY KEY, \"the body\");"
            "PRAGMA user_version = 1;");
    // r1, the 20 KB "gone" row and n1 are written before the checkpoint, so they reach the main
    // file.
    db.run("INSERT INTO records VALUES ('r1', 'identity', ?1)", plainValues.at({"records", "r1"}));
    // Large enough for overflow pages: once deleted they sit on the free list
    // with their text, where only a rebuild of the file reaches them.
    db.run("INSERT INTO records VALUES ('gone', 'identity', ?1)", QString::fromLatin1(deletedSecret.repeated(1000)));
    db.run("INSERT INTO \"draft \"\"notes\"\"\" VALUES ('n1', ?1)", plainValues.at({"draft \"notes\"", "n1"}));
    // TRUNCATE copies everything into the main file and empties the WAL; the writes after it live
    // only in the WAL.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    db.run("INSERT INTO records VALUES ('r/2', 'signature', ?1)", plainValues.at({"records", "r/2"}));
    db.run("INSERT INTO sync_meta VALUES ('autoSync', ?1)", plainValues.at({"sync_meta", "autoSync"}));
    db.run("INSERT INTO \"draft \"\"notes\"\"\" VALUES ('n2', ?1), ('n3', ?2)",
           plainValues.at({"draft \"notes\"", "n2"}), plainValues.at({"draft \"notes\"", "n3"}));
    // The delete runs after the checkpoint: the secret stays in the main file's freed pages while
    // the delete itself sits in the WAL.
    db.exec("DELETE FROM records WHERE id = 'gone'");
    return db;
}

// Returns an empty array when the file is missing, so a check on an absent WAL passes.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Everything a migration could change: schema (with triggers), version and rows.
QStringList snapshot(Database &db)
{
    QStringList out;
    out << QStringLiteral("user_version=%1").arg(db.userVersion());
    QStringList tables;
    // Triggers and indexes are in sqlite_master, so new or changed triggers show up in the
    // snapshot.
    auto schema = db.prepare("SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
    while (schema.step()) {
        // Automatic indexes have NULL sql, hence optionalText with an empty fallback.
        out << schema.text(0) + " " + schema.text(1) + " " + schema.optionalText(2).value_or("");
        if (schema.text(0) == "table")
            tables << schema.text(1);
    }
    for (const QString &table : tables) {
        // ORDER BY 1 fixes row order so that two snapshots of the same data compare equal.
        auto rows = db.prepare("SELECT * FROM " + quoteIdentifier(table) + " ORDER BY 1");
        while (rows.step()) {
            QStringList cells;
            for (int i = 0; i < rows.columnCount(); ++i) {
                const SqlValue v = rows.value(i);
                // Prefixing the variant index makes a change of storage type visible, for example
                // integer 42 versus text "42"; other types print only their index.
                cells << QString::number(v.index()) + ":" +
                             (std::holds_alternative<QString>(v) ? std::get<QString>(v)
                              : std::holds_alternative<std::int64_t>(v)
                                  ? QString::number(std::get<std::int64_t>(v))
                                  : QString());
            }
            out << table + "|" + cells.join("|");
        }
    }
    return out;
}

std::int64_t scrubFlag(Database &db)
{
    // Reads the scrub column of the single local_encryption row; 1 means the file rebuild is still
    // pending.
    return std::get<std::int64_t>(*db.scalar("SELECT scrub FROM local_encryption WHERE id = 1"));
}

class LocalCipherMigrate : public ::testing::Test {
protected:
    // Each test's files go in its own temporary directory, so cases that need several stores name
    // them apart.
    QString path(const QString &name = "store.db") const { return QDir(_dir.path()).filePath(name); }

    // Fails the test if any plain text of the fixture is left in the file or its WAL.
    void expectNoPlainTextOnDisk(const QString &file)
    {
        // An empty suffix checks the main file, and "-wal" its write-ahead log.
        for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
            const QByteArray bytes = fileBytes(file + suffix);
            EXPECT_FALSE(bytes.contains(deletedSecret)) << "deleted row in " << suffix.toStdString();
            for (const auto &[where, plain] : plainValues) {
                // Skips values of 8 characters or fewer, which only excludes the empty n2 body;
                // every other fixture text is searched for.
                if (plain.size() > 8) {
                    EXPECT_FALSE(bytes.contains(plain.toUtf8())) << plain.toStdString() << " in " << suffix.toStdString();
                }
            }
        }
    }

    QTemporaryDir _dir;
    // Same key as keyOf('k'), so tests can open what this cipher sealed with a fresh LocalCipher.
    const LocalCipher _cipher{keyOf('k')};
};

TEST_F(LocalCipherMigrate, SealsAPlainDatabaseInPlaceAndScrubsTheFile)
{
    Database db = makePlainDatabase(path());
    // The fixture really has plain text in both files before sealing.
    ASSERT_TRUE(fileBytes(path()).contains(deletedSecret));
    ASSERT_TRUE(fileBytes(path()).contains("plain-record-one"));
    ASSERT_TRUE(fileBytes(path() + "-wal").contains("plain-meta-value"));

    // Seals every listed column, writes the proof, sets the version and scrubs the file in one
    // call.
    _cipher.migrate(db, scope, version, sealedColumns);

    for (const SealedColumn &entry : sealedColumns) {
        auto rows = db.prepare(QStringLiteral("SELECT %1, %2 FROM %3")
                                   .arg(quoteIdentifier(entry.key), quoteIdentifier(entry.column),
                                        quoteIdentifier(entry.table)));
        int count = 0;
        while (rows.step()) {
            ++count;
            const QString key = rows.text(0), value = rows.text(1);
            // n3 already began with "vl1:" as plain text and still had to be sealed, so the prefix
            // alone does not mark a value as sealed.
            EXPECT_TRUE(value.startsWith("vl1:")) << value.toStdString();
            EXPECT_EQ(_cipher.open(sealedValueContext(scope, entry.table, key, entry.column), value),
                      plainValues.at({entry.table, key}));
        }
        // records has 2 rows because "gone" was deleted, sync_meta has 1 and the notes table has 3
        // (n1, n2, n3).
        EXPECT_EQ(count, entry.table == "records" ? 2 : entry.table == "sync_meta" ? 1 : 3);
    }
    EXPECT_EQ(db.userVersion(), version);
    EXPECT_EQ(scrubFlag(db), 0);
    // secure_delete is turned back on, so later deletes overwrite their pages too.
    EXPECT_EQ(std::get<std::int64_t>(*db.scalar("PRAGMA secure_delete")), 1) << "later deletes overwrite too";
    const auto proof = db.scalar("SELECT proof FROM local_encryption WHERE id = 1");
    // The proof opens under the scope's proof context to the fixed marker text.
    EXPECT_EQ(_cipher.open(localEncryptionProofContext(scope), std::get<QString>(*proof)),
              QLatin1String(localEncryptionMarkerText));
    expectNoPlainTextOnDisk(path());
}

// On a store already at the version with a matching proof, migrate must not even re-seal, since
// fresh nonces would change the bytes.
TEST_F(LocalCipherMigrate, ASecondMigrateChangesNothing)
{
    Database db = makePlainDatabase(path());
    _cipher.migrate(db, scope, version, sealedColumns);
    const QStringList before = snapshot(db);
    const QByteArray fileBefore = fileBytes(path()), walBefore = fileBytes(path() + "-wal");

    _cipher.migrate(db, scope, version, sealedColumns);

    EXPECT_EQ(snapshot(db), before);
    // Comparing raw bytes also catches a rewrite that leaves the rows equal.
    EXPECT_EQ(fileBytes(path()), fileBefore);
    EXPECT_EQ(fileBytes(path() + "-wal"), walBefore);
}

TEST_F(LocalCipherMigrate, TriggersRefuseUnsealedTextAndLetNullPass)
{
    Database db = makePlainDatabase(path());
    _cipher.migrate(db, scope, version, sealedColumns);

    // Two triggers per sealed column, named encrypted_<table>_<column>_insert and _update with the
    // raw, unquoted names.
    auto names = db.prepare("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name");
    QStringList triggers;
    while (names.step())
        triggers << names.text(0);
    EXPECT_EQ(triggers, QStringList({"encrypted_draft \"notes\"_the body_insert",
                                     "encrypted_draft \"notes\"_the body_update", "encrypted_records_payload_insert",
                                     "encrypted_records_payload_update", "encrypted_sync_meta_value_insert",
                                     "encrypted_sync_meta_value_update"}));

    // The list shows that the exact lowercase prefix, a text type (the blob X'766c313a' is
    // refused) and a non-empty value all matter.
    const char *refused[] = {
        "INSERT INTO records VALUES ('r3', 'identity', 'plain')",
        "INSERT INTO records VALUES ('r3', 'identity', '')",
        "INSERT INTO sync_meta VALUES ('k', 42)",
        "INSERT INTO sync_meta VALUES ('k', X'766c313a')", // the prefix as a blob
        "INSERT INTO sync_meta VALUES ('k', 'VL1:x')",
        "UPDATE records SET payload = 'plain' WHERE id = 'r1'",
        "UPDATE \"draft \"\"notes\"\"\" SET \"the body\" = 'plain' WHERE \"note id\" = 'n1'",
        "INSERT INTO \"draft \"\"notes\"\"\" VALUES ('n9', 'plain')",
    };
    for (const char *sql : refused) {
        try {
            db.exec(sql);
            ADD_FAILURE() << "accepted: " << sql;
        } catch (const SqliteError &e) {
            // Each refused write raises SqliteError with the trigger's message.
            EXPECT_EQ(e.message(), "Encrypted local data required") << sql;
        }
    }
    // NULL passes both triggers, in the column that allows it.
    EXPECT_NO_THROW(db.exec("INSERT INTO \"draft \"\"notes\"\"\" VALUES ('n9', NULL)"));
    EXPECT_NO_THROW(db.exec("UPDATE \"draft \"\"notes\"\"\" SET \"the body\" = NULL WHERE \"note id\" = 'n1'"));
    // A properly sealed value passes the insert trigger.
    EXPECT_NO_THROW(db.run("INSERT INTO sync_meta VALUES ('k', ?1)", _cipher.seal("settings/sync_meta/k/value", "v")));
}

TEST_F(LocalCipherMigrate, ACurrentDatabaseWithoutItsMarkerIsRefusedUnchanged)
{
    // A version equal to or newer than the target with no marker row is refused, not treated as
    // plain and sealed again.
    for (int stored : {version, version + 1}) {
        const QString file = path(QStringLiteral("current-%1.db").arg(stored));
        Database db = makePlainDatabase(file);
        db.setUserVersion(stored);
        const QStringList before = snapshot(db);
        EXPECT_EQ(failureMessage([&] { _cipher.migrate(db, scope, version, sealedColumns); }),
                  "Local encryption marker is missing.");
        // The refusal happens before any write: schema, rows and version are unchanged and no
        // transaction is left open.
        EXPECT_EQ(snapshot(db), before) << "version " << stored;
        EXPECT_FALSE(db.inTransaction());
    }
}

TEST_F(LocalCipherMigrate, ASealedDatabaseRefusesAnotherKeyVersionOrMarker)
{
    const struct {
        const char *name;
        std::function<void(Database &)> change;
        // Each case carries the cipher that attempts the second migrate; only "another key" uses a
        // different key.
        LocalCipher cipher;
    } cases[] = {
        {"another key", [](Database &) {}, LocalCipher(keyOf('x'))},
        {"another version", [](Database &db) { db.setUserVersion(version + 1); }, LocalCipher(keyOf('k'))},
        {"an older version", [](Database &db) { db.setUserVersion(version - 1); }, LocalCipher(keyOf('k'))},
        {"another marker text",
         [](Database &db) {
             // A proof sealed correctly but holding different text must still count as a mismatch.
             db.run("UPDATE local_encryption SET proof = ?1",
                    LocalCipher(keyOf('k')).seal(localEncryptionProofContext(scope), "Veltrano local key check v2."));
         },
         LocalCipher(keyOf('k'))},
        {"a proof under another context",
         [](Database &db) {
             db.run("UPDATE local_encryption SET proof = ?1",
                    LocalCipher(keyOf('k')).seal(localEncryptionProofContext("drafts"),
                                                 QLatin1String(localEncryptionMarkerText)));
         },
         LocalCipher(keyOf('k'))},
        {"a proof that is not sealed", [](Database &db) { db.exec("UPDATE local_encryption SET proof = 'plain'"); },
         LocalCipher(keyOf('k'))},
    };
    int n = 0;
    // Every case gets its own file, sealed first with _cipher, then changed, then handed to the
    // case's cipher.
    for (const auto &c : cases) {
        Database db = makePlainDatabase(path(QStringLiteral("sealed-%1.db").arg(++n)));
        _cipher.migrate(db, scope, version, sealedColumns);
        c.change(db);
        const QStringList before = snapshot(db);
        // Wrong key, wrong version in either direction, and any bad proof all report the same
        // sentence.
        EXPECT_EQ(failureMessage([&] { c.cipher.migrate(db, scope, version, sealedColumns); }),
                  "Local key does not match this database.")
            << c.name;
        EXPECT_EQ(snapshot(db), before) << c.name;
        EXPECT_FALSE(db.inTransaction()) << c.name;
    }
}

TEST_F(LocalCipherMigrate, AValueThatIsNotTextFailsTheWholeMigration)
{
    // Each case adds one row whose value or key is not text before migration.
    const struct {
        const char *name;
        const char *sql;
    } cases[] = {
        {"NULL value", "INSERT INTO \"draft \"\"notes\"\"\" VALUES ('n0', NULL)"},
        {"integer value", "INSERT INTO \"draft \"\"notes\"\"\" VALUES ('n0', 42)"},
        {"real value", "INSERT INTO \"draft \"\"notes\"\"\" VALUES ('n0', 1.5)"},
        {"blob value", "INSERT INTO sync_meta VALUES ('k', X'00')"},
        {"NULL key", "INSERT INTO sync_meta VALUES (NULL, 'plain')"},
        {"integer key", "INSERT INTO \"draft \"\"notes\"\"\" VALUES (7, 'plain')"},
    };
    int n = 0;
    for (const auto &c : cases) {
        Database db = makePlainDatabase(path(QStringLiteral("typed-%1.db").arg(++n)));
        db.exec(c.sql);
        const QStringList before = snapshot(db);
        // Rows in tables sealed before the bad row are rolled back too: the snapshot is unchanged
        // and no transaction is left open.
        EXPECT_THROW(_cipher.migrate(db, scope, version, sealedColumns), TypeError) << c.name;
        EXPECT_EQ(snapshot(db), before) << c.name;
        EXPECT_FALSE(db.inTransaction()) << c.name;
    }
}

TEST_F(LocalCipherMigrate, ABusyCheckpointLeavesTheScrubPendingUntilTheNextOpen)
{
    Database db = makePlainDatabase(path());
    // A second connection to the same file.
    Database reader(path());
    reader.exec("BEGIN");
    // BEGIN is deferred, so this first read is what pins the snapshot that keeps the checkpoint
    // from finishing.
    ASSERT_TRUE(reader.scalar("SELECT count(*) FROM records").has_value()); // holds an older snapshot

    // Sealing is committed, but the file rebuild cannot run while another connection reads.
    EXPECT_EQ(failureMessage([&] { _cipher.migrate(db, scope, version, sealedColumns); }),
              "Close other Veltrano copies to finish local encryption.");
    // Sealing itself was committed; only the scrub is pending.
    EXPECT_EQ(db.userVersion(), version);
    // scrub stays 1, so the next migrate knows to finish the rebuild even though the version is
    // current.
    EXPECT_EQ(scrubFlag(db), 1);
    EXPECT_TRUE(std::get<QString>(*db.scalar("SELECT payload FROM records WHERE id = 'r1'")).startsWith("vl1:"));

    reader.exec("COMMIT");
    // With the reader gone, this call only finishes the scrub and clears the flag.
    _cipher.migrate(db, scope, version, sealedColumns);
    EXPECT_EQ(scrubFlag(db), 0);
    expectNoPlainTextOnDisk(path());
}

TEST_F(LocalCipherMigrate, ADatabaseWithNoRowsIsSealedToo)
{
    // Built by hand with no rows, no user_version and TEXT-typed notes columns, unlike
    // makePlainDatabase.
    Database db(path());
    db.exec("PRAGMA journal_mode=WAL;"
            "CREATE TABLE records (id TEXT PRIMARY KEY, kind TEXT NOT NULL, payload TEXT NOT NULL);"
            "CREATE TABLE sync_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
            "CREATE TABLE \"draft \"\"notes\"\"\" (\"note id\" TEXT PRIMARY KEY, \"the body\" TEXT);");
    _cipher.migrate(db, scope, version, sealedColumns);
    EXPECT_EQ(db.userVersion(), version);
    EXPECT_EQ(scrubFlag(db), 0);
    // Even with nothing to seal, migrate installs the triggers, so plain text is refused.
    EXPECT_THROW(db.exec("INSERT INTO records VALUES ('r', 'identity', 'plain')"), SqliteError);
    // The marker and proof written for an empty store let a second migrate pass.
    EXPECT_NO_THROW(_cipher.migrate(db, scope, version, sealedColumns));
}

} // namespace
} // namespace veltrano
