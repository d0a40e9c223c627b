/*
 * Tests for the encrypted settings store: opening, migrating and refusing files, sealing of stored
 * values, the meta table and its compare-and-set, reading conflicts and the change queue, damaged
 * stored values, integrity checks and the change-event stream. Each test opens a store through the
 * StoreTest fixture and checks the result two ways. One is through the store's own calls. The
 * other is a raw Database handle on the same file, used through raw(), rawDump() and fileBytes().
 * A child-process role lets two processes race compare-and-set on one file.
 */
#include "data/settings/sync_meta_conflict.h"
#include "store_fixture.h"
#include "support/async_test.h"
#include "support/child_process.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <functional>

namespace veltrano::test {
namespace {

// Lists the schema objects of one type from sqlite_master, sorted by name so they compare against
// a fixed list. SQLite's own internal objects are left out.
QStringList namesOf(Database &db, const char *type)
{
    QStringList names;
    auto s = db.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' "
                                       "ORDER BY name"));
    s.bind(1, type);
    while (s.step())
        names << s.text(0);
    return names;
}

// ---- opening ----

TEST_F(StoreTest, ANewFileEndsSealedAtVersionTwoAndReopeningChangesNothing)
{
    {
        // The store exists only inside this block, so it is gone before the raw handle inspects
        // the file.
        auto store = openStore();
        store->save("identity:a", "identity", parseJson(R"({"name":"Ann"})"));
        store->setSyncMeta("autoSync", "false");
    }
    {
        Database db = raw();
        // A freshly created file ends at user_version 2 with exactly these tables and one insert
        // and one update trigger per sealed column.
        EXPECT_EQ(db.userVersion(), 2);
        EXPECT_EQ(namesOf(db, "table"), QStringList({"changes", "local_encryption", "records", "sync_attempts",
                                                     "sync_conflicts", "sync_heads", "sync_meta"}));
        EXPECT_EQ(namesOf(db, "trigger"),
                  QStringList({"encrypted_changes_payload_insert", "encrypted_changes_payload_update",
                               "encrypted_records_payload_insert", "encrypted_records_payload_update",
                               "encrypted_sync_conflicts_record_insert", "encrypted_sync_conflicts_record_update",
                               "encrypted_sync_meta_value_insert", "encrypted_sync_meta_value_update"}));
        // Only the indexes behind PRIMARY KEY and UNIQUE, which have no SQL.
        EXPECT_FALSE(db.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")));
        // The local_encryption table holds a single row, and its scrub flag is 0 on a new file.
        EXPECT_EQ(std::get<std::int64_t>(*db.scalar(QStringLiteral("SELECT count(*) FROM local_encryption"))), 1);
        EXPECT_EQ(std::get<std::int64_t>(*db.scalar(QStringLiteral("SELECT scrub FROM local_encryption WHERE id = 1"))), 0);
        EXPECT_EQ(std::get<QString>(*db.scalar(QStringLiteral("PRAGMA journal_mode"))), "wal");
        // The only meta value is stored with the "vl1:" prefix of sealed text, not as the plain
        // "false".
        EXPECT_TRUE(std::get<QString>(*db.scalar(QStringLiteral("SELECT value FROM sync_meta"))).startsWith("vl1:"));
    }
    // Byte snapshot of the main file, compared after a second open to prove that opening writes
    // nothing.
    const QByteArray before = fileBytes(path());
    ASSERT_FALSE(before.isEmpty());
    {
        auto store = openStore();
        EXPECT_EQ(store->read("identity:a"), parseJson(R"({"name":"Ann"})"));
    }
    EXPECT_EQ(fileBytes(path()), before) << "a second open must neither re-seal nor rewrite anything";
}

TEST_F(StoreTest, ANewerFileIsRefusedAndLeftUnchanged)
{
    {
        Database db(path());
        // Marks the file with a version newer than the store's 2 and adds a table the store does
        // not know.
        db.exec(QStringLiteral("CREATE TABLE future (x TEXT); PRAGMA user_version = 3"));
    }
    const QByteArray before = fileBytes(path());
    try {
        openStore();
        FAIL() << "a version-3 file was opened";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message(), "App settings require a newer version of Veltrano.");
    }
    EXPECT_EQ(fileBytes(path()), before);
    // No WAL side file appears, so the refusal happens before the store changes the journal mode
    // or writes anything.
    EXPECT_FALSE(QFileInfo::exists(path() + "-wal"));
}

TEST_F(StoreTest, AnOlderPlainFileIsSealedInPlaceAndAnotherKeyIsRefused)
{
    {
        Database db(path());
        // Builds the version-1 layout by hand, with a plaintext payload at revision 4.
        db.exec(QStringLiteral(
            "CREATE TABLE records (id TEXT PRIMARY KEY, kind TEXT NOT NULL, revision INTEGER NOT NULL, payload TEXT NOT NULL);"
            "CREATE TABLE changes (sequence INTEGER PRIMARY KEY AUTOINCREMENT, change_id TEXT UNIQUE NOT NULL, "
            "entity_id TEXT NOT NULL, kind TEXT NOT NULL, base_revision INTEGER NOT NULL, payload TEXT NOT NULL);"
            "INSERT INTO records VALUES ('signature:a', 'signature', 4, '{\"text\":\"Regards\"}');"
            "PRAGMA user_version = 1"));
    }
    {
        auto store = openStore();
        EXPECT_EQ(store->read("signature:a"), parseJson(R"({"text":"Regards"})"));
        // Migration keeps the stored revision and seals the payload in place.
        EXPECT_EQ(store->revision("signature:a"), 4);
    }
    Database db = raw();
    EXPECT_EQ(db.userVersion(), 2);
    EXPECT_TRUE(std::get<QString>(*db.scalar(QStringLiteral("SELECT payload FROM records"))).startsWith("vl1:"));
    db.close();

    // A different 32-byte key fails against the local_encryption row written under the fixture's
    // key.
    const LocalCipher other(QByteArray(32, '\x01'));
    EXPECT_EQ(failureMessage([&] { ClientStore store(path(), other); }), "Local key does not match this database.");
}

TEST_F(StoreTest, PlainTextWrittenBehindTheStoreIsRefusedInEverySealedColumn)
{
    auto store = openStore();
    store->save("identity:a", "identity", parseJson(R"({"name":"Ann"})"));
    store->setSyncMeta("k", "v");
    insertConflict("c1", R"({"entityId":"identity:a"})");

    Database db = raw();
    // Each statement writes an unsealed value into one of the four sealed columns. The triggers
    // checked in the first test reject each one.
    const QString statements[] = {
        "INSERT INTO sync_meta (key, value) VALUES ('plain', 'text')",
        "UPDATE sync_meta SET value = 'text'",
        "INSERT INTO records VALUES ('identity:b', 'identity', 1, '{}')",
        "UPDATE records SET payload = '{}'",
        "INSERT INTO changes (change_id, entity_id, kind, base_revision, payload) VALUES ('x', 'y', 'identity', 0, '{}')",
        "UPDATE changes SET payload = '{}'",
        "INSERT INTO sync_conflicts VALUES ('c2', '{}')",
        "UPDATE sync_conflicts SET record = '{}'",
    };
    for (const QString &sql : statements)
        EXPECT_EQ(failureMessage([&] { db.exec(sql); }), "Encrypted local data required") << sql.toStdString();
}

// ---- records and the meta table ----

TEST_F(StoreTest, MissingRecordsAndKeysReadAsNothing)
{
    // Absent ids and keys read as nullopt or revision 0. Removing an absent key does not throw,
    // and every list is empty.
    auto store = openStore();
    EXPECT_EQ(store->read("identity:none"), std::nullopt);
    EXPECT_EQ(store->revision("identity:none"), 0);
    EXPECT_EQ(store->syncMeta("none"), std::nullopt);
    EXPECT_FALSE(store->isImapManaged("identity:none"));
    EXPECT_NO_THROW(store->removeSyncMeta("none"));
    EXPECT_TRUE(store->conflicts().empty());
    EXPECT_TRUE(store->pending().empty());
    EXPECT_TRUE(store->recordsOfKind("identity").empty());
}

TEST_F(StoreTest, MetaValuesAreSealedUnderTheirKeyAndReplacedInPlace)
{
    auto store = openStore();
    store->setSyncMeta("mail-ui:last-account", "a1");
    store->setSyncMeta("mail-ui:last-account", "a2");
    // An empty string is stored as a value and reads back as "", which is distinct from an absent
    // key.
    store->setSyncMeta("oauth-startup-status", "");
    EXPECT_EQ(store->syncMeta("mail-ui:last-account"), "a2");
    EXPECT_EQ(store->syncMeta("oauth-startup-status"), QString(""));

    // A meta key "imap-signature-route:" followed by a record id marks only that record as
    // IMAP-managed. Removing the key clears the mark.
    store->setSyncMeta("imap-signature-route:identity:a", "0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(store->isImapManaged("identity:a"));
    EXPECT_FALSE(store->isImapManaged("signature:a"));
    store->removeSyncMeta("imap-signature-route:identity:a");
    EXPECT_FALSE(store->isImapManaged("identity:a"));

    Database db = raw();
    // Two rows remain: the replaced last-account value and the empty status. The route key was
    // removed.
    EXPECT_EQ(std::get<std::int64_t>(*db.scalar(QStringLiteral("SELECT count(*) FROM sync_meta"))), 2);
    const QString sealed = std::get<QString>(*db.scalar(QStringLiteral("SELECT value FROM sync_meta WHERE key = ?1"),
                                                        QStringLiteral("mail-ui:last-account")));
    // Each value is sealed under the context "settings/sync_meta/<key>/value", so the fixture's
    // cipher opens it with that context.
    EXPECT_EQ(_cipher.open("settings/sync_meta/mail-ui:last-account/value", sealed), "a2");
}

// Writing the stored value again commits nothing (a commit syncs the log to
// disk); a stored value that does not open is still replaced.
TEST_F(StoreTest, AMetaValueEqualToTheStoredOneIsNotWrittenAgain)
{
    auto store = openStore();
    // Reads the raw sealed text for the key on each call, bypassing the store.
    const auto stored = [&] {
        return std::get<QString>(
            *raw().scalar(QStringLiteral("SELECT value FROM sync_meta WHERE key = 'mail-ui:last-folder'")));
    };
    store->setSyncMeta("mail-ui:last-folder", "Large");
    const QString sealed = stored();
    store->setSyncMeta("mail-ui:last-folder", "Large");
    // Identical ciphertext shows the second write of "Large" did not seal again.
    EXPECT_EQ(stored(), sealed) << "sealed again under a fresh nonce";
    store->setSyncMeta("mail-ui:last-folder", "INBOX");
    EXPECT_NE(stored(), sealed);
    EXPECT_EQ(store->syncMeta("mail-ui:last-folder"), "INBOX");

    // Replaces the stored value with text that does not open. The next write must still replace it
    // rather than compare against it.
    raw().run(QStringLiteral("UPDATE sync_meta SET value = 'vl1:AAAA' WHERE key = 'mail-ui:last-folder'"));
    store->setSyncMeta("mail-ui:last-folder", "INBOX");
    EXPECT_EQ(store->syncMeta("mail-ui:last-folder"), "INBOX");
}

TEST_F(StoreTest, CompareAndSetWritesOnlyOverTheExpectedValue)
{
    auto store = openStore();
    const QString conflict = "Saved sync state changed. Reload before retrying.";

    // An expected value of nullopt succeeds only while the key is absent.
    store->compareAndSetSyncMeta("cursor", std::nullopt, "1");
    EXPECT_EQ(store->syncMeta("cursor"), "1");
    EXPECT_EQ(failureMessage([&] { store->compareAndSetSyncMeta("cursor", std::nullopt, "2"); }), conflict)
        << "expected none needs the key absent";
    EXPECT_EQ(failureMessage([&] { store->compareAndSetSyncMeta("cursor", QString("0"), "2"); }), conflict);
    // "other" is absent, so expecting an empty string fails. Only nullopt matches an absent key.
    EXPECT_EQ(failureMessage([&] { store->compareAndSetSyncMeta("other", QString(""), "2"); }), conflict)
        << "an empty text is not an absent key";
    EXPECT_EQ(store->syncMeta("cursor"), "1");
    EXPECT_EQ(store->syncMeta("other"), std::nullopt);
    // The same failure can be caught both as SyncMetaConflict and as StateError.
    EXPECT_THROW(store->compareAndSetSyncMeta("cursor", QString("0"), "2"), SyncMetaConflict);
    EXPECT_THROW(store->compareAndSetSyncMeta("cursor", QString("0"), "2"), StateError);

    store->compareAndSetSyncMeta("cursor", QString("1"), "2");
    EXPECT_EQ(store->syncMeta("cursor"), "2");
    // The failed attempts left no transaction open behind them.
    store->setSyncMeta("after", "x");
    // Two rows: "cursor" and "after". No failed attempt wrote "other".
    EXPECT_EQ(std::get<std::int64_t>(*raw().scalar(QStringLiteral("SELECT count(*) FROM sync_meta"))), 2);
}

// Number of distinct keys both child processes contend for.
constexpr int raceKeys = 60;

// Child role. It opens the store at the path in argument 0 and says "ready", then waits for a line
// so both children start together. It then tries to claim every race key from absent with its own
// name and reports the won indexes comma-joined.
VELTRANO_CHILD_ROLE(raceCompareAndSet)
{
    const LocalCipher cipher(storeKey());
    ClientStore store(arguments.at(0), cipher);
    const QString name = arguments.at(1);
    ChildProcess::say("ready");
    ChildProcess::hear();
    QStringList won;
    for (int i = 0; i < raceKeys; ++i) {
        try {
            // A SyncMetaConflict means the other process already set this key, so the index is not
            // counted as won.
            store.compareAndSetSyncMeta(QStringLiteral("race:%1").arg(i), std::nullopt, name);
            won << QString::number(i);
        } catch (const SyncMetaConflict &) {
        }
    }
    ChildProcess::say(won.join(',').toUtf8());
    return 0;
}

TEST_F(StoreTest, TwoProcessesRacingOnOneKeyHaveExactlyOneWinner)
{
    openStore(); // creates the file, so neither racer migrates it
    ChildProcess first("raceCompareAndSet", {path(), "first"});
    ChildProcess second("raceCompareAndSet", {path(), "second"});
    ASSERT_EQ(first.readLine(), "ready");
    ASSERT_EQ(second.readLine(), "ready");
    first.writeLine("go");
    second.writeLine("go");
    // Parses a child's comma-separated win list. Empty parts are skipped, so a child that won
    // nothing yields an empty set.
    const auto wins = [](ChildProcess &child) {
        QSet<int> out;
        const QByteArray line = child.readLine(std::chrono::seconds(60));
        for (const QByteArray &part : line.split(','))
            if (!part.isEmpty())
                out.insert(part.toInt());
        return out;
    };
    const QSet<int> firstWins = wins(first);
    const QSet<int> secondWins = wins(second);
    EXPECT_EQ(first.waitForExit(), 0);
    EXPECT_EQ(second.waitForExit(), 0);

    // Disjoint sets whose sizes add up to 60 mean every key had exactly one winner.
    EXPECT_FALSE(firstWins.intersects(secondWins));
    EXPECT_EQ(firstWins.size() + secondWins.size(), raceKeys);
    auto store = openStore();
    for (int i = 0; i < raceKeys; ++i)
        EXPECT_EQ(store->syncMeta(QStringLiteral("race:%1").arg(i)), firstWins.contains(i) ? "first" : "second");
}

// ---- conflicts, the change queue, kinds ----

TEST_F(StoreTest, ConflictsPendingChangesAndKindsReadBackInStoredOrder)
{
    auto store = openStore();
    // "b" is inserted before "a" and is read back first, so conflicts follow insertion order, not
    // id order.
    insertConflict("b", R"({"entityId":"signature:x","n":1})");
    insertConflict("a", R"({"entityId":"identity:y"})");
    EXPECT_EQ(store->conflicts(), (std::vector<json::Json>{parseJson(R"({"entityId":"signature:x","n":1})"),
                                                          parseJson(R"({"entityId":"identity:y"})")}));
    store->clearConflict("b");
    // Clearing an id that has no conflict is a no-op.
    store->clearConflict("missing");
    EXPECT_EQ(store->conflicts(), std::vector<json::Json>{parseJson(R"({"entityId":"identity:y"})")});

    store->save("signature:x", "signature", parseJson(R"({"text":"A"})"));
    store->save("identity:y", "identity", parseJson(R"({"name":"Y"})"));
    store->save("signature:w", "signature", parseJson(R"({"text":"W"})"));
    store->save("signature:x", "signature", parseJson(R"({"text":"B","z":[1]})"));
    // Four saves queue four changes, two of them for signature:x.
    const auto pending = store->pending();
    ASSERT_EQ(pending.size(), 4u);
    EXPECT_EQ(pending[3]["entity_id"], "signature:x");
    EXPECT_EQ(pending[3]["payload"], R"({"text":"B","z":[1]})") << "the opened JSON text, not decoded";
    // Discarding an entity drops both of its changes, leaving 2 of 4.
    store->discardPending("signature:x");
    const auto left = store->pending();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]["entity_id"], "identity:y");
    EXPECT_EQ(left[1]["entity_id"], "signature:w");

    // Records come back with their latest payload, and signature:x, saved first, comes before
    // signature:w.
    const auto signatures = store->recordsOfKind("signature");
    ASSERT_EQ(signatures.size(), 2u);
    EXPECT_EQ(signatures[0].id, "signature:x");
    EXPECT_EQ(signatures[0].payload, parseJson(R"({"text":"B","z":[1]})"));
    EXPECT_EQ(signatures[1].id, "signature:w");
}

// ---- damaged stored values ----

struct DamageCase {
    const char *name;
    // The statement is run with the value from sealedForDamage bound to ?1.
    const char *damageSql; // ?1: a value sealed for another place or holding other text
    // Builds the damaging value from the fixture's cipher.
    std::function<QString(const LocalCipher &)> sealedForDamage;
    // The store call that is expected to fail on the damaged row.
    std::function<void(ClientStore &)> read;
    // Expected failure message from failureMessage.
    QString failure;
};

TEST_F(StoreTest, StoredValuesThatDoNotOpenOrDecodeFailTheReadAndStayAsTheyAre)
{
    // Message of an AuthenticationError, expected when a value was sealed under another context.
    const QString notAuthentic = AuthenticationError().message();
    // Seals plaintext under the context for one table, key and column. Moving such a value into
    // another row's cell fails authentication, because the context names the original key.
    const auto sealedAs = [](const char *table, const char *key, const char *column, const char *plain) {
        return [=](const LocalCipher &cipher) {
            return cipher.seal(sealedValueContext("settings", table, key, column), plain);
        };
    };
    const DamageCase cases[] = {
        {"payload moved from another record", "UPDATE records SET payload = ?1 WHERE id = 'identity:a'",
         sealedAs("records", "identity:b", "payload", R"({"name":"B"})"), [](ClientStore &s) { s.read("identity:a"); },
         notAuthentic},
        {"payload that is a list", "UPDATE records SET payload = ?1 WHERE id = 'identity:a'",
         sealedAs("records", "identity:a", "payload", "[1]"), [](ClientStore &s) { s.recordsOfKind("identity"); },
         "Expected a JSON object."},
        {"payload that is not JSON", "UPDATE records SET payload = ?1 WHERE id = 'identity:a'",
         sealedAs("records", "identity:a", "payload", "{name"), [](ClientStore &s) { s.read("identity:a"); },
         "Invalid JSON text."},
        {"meta value under another key", "UPDATE sync_meta SET value = ?1 WHERE key = 'k'",
         sealedAs("sync_meta", "j", "value", "v"), [](ClientStore &s) { s.syncMeta("k"); }, notAuthentic},
        {"cut meta value", "UPDATE sync_meta SET value = ?1 WHERE key = 'k'",
         [](const LocalCipher &) { return QStringLiteral("vl1:AAAA"); },
         [](ClientStore &s) { s.syncMeta("k"); }, "Incomplete encrypted local data."},
        {"conflict that is text", "UPDATE sync_conflicts SET record = ?1",
         sealedAs("sync_conflicts", "c", "record", R"("text")"), [](ClientStore &s) { s.conflicts(); },
         "Expected a JSON object."},
        {"change payload under another key", "UPDATE changes SET payload = ?1",
         sealedAs("changes", "00000000000000000000000000000000", "payload", "{}"), [](ClientStore &s) { s.pending(); },
         notAuthentic},
    };
    // Every case starts from a fresh file, with the database and its WAL and SHM side files
    // removed.
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        QFile::remove(path() + "-wal");
        QFile::remove(path() + "-shm");
        auto store = openStore();
        store->save("identity:a", "identity", parseJson(R"({"name":"A"})"));
        store->setSyncMeta("k", "v");
        insertConflict("c", "{}");
        const QString damaged = c.sealedForDamage(_cipher);
        raw().run(QString::fromUtf8(c.damageSql), damaged);
        // Raw dump before the failing read. Comparing afterwards shows the read neither repaired
        // nor deleted the damaged row.
        const QStringList before = rawDump();
        EXPECT_EQ(failureMessage([&] { c.read(*store); }), c.failure);
        EXPECT_EQ(rawDump(), before) << "nothing repaired";
    }
}

// ---- integrity, gate, close ----

TEST_F(StoreTest, AHealthyFileHasNoIntegrityIssuesAndSurvivesAReindex)
{
    auto store = openStore();
    store->save("identity:a", "identity", parseJson(R"({"name":"A"})"));
    EXPECT_EQ(store->integrityIssues(), QStringList());
    // Rebuilding indexes on a healthy file keeps it free of integrity issues and keeps records
    // readable.
    store->rebuildIndexes();
    EXPECT_EQ(store->integrityIssues(), QStringList());
    EXPECT_EQ(store->read("identity:a"), parseJson(R"({"name":"A"})"));
}

TEST_F(StoreTest, TheOperationGateLocksASideFileOfTheStore)
{
    auto store = openStore();
    const SyncOperationGate &gate = store->operationGate();
    ASSERT_TRUE(gate.lockPath().has_value());
    // The lock file is the canonical path of the store file with ".operation-lock" appended.
    EXPECT_EQ(*gate.lockPath(), QFileInfo(path()).canonicalFilePath() + ".operation-lock");
    // Repeated calls return the same gate object.
    EXPECT_EQ(&store->operationGate(), &gate) << "created once";
}

TEST_F(StoreTest, ChangesArriveFromTheEventLoopAndCloseEndsTheStream)
{
    auto store = openStore();
    QStringList order;
    QObject::connect(&store->localChanges(), &LocalChangeEvents::changed, [&] { order << "changed"; });
    QObject::connect(&store->localChanges(), &LocalChangeEvents::closed, [&] { order << "closed"; });
    store->save("identity:a", "identity", parseJson(R"({"name":"A"})"));
    store->setSyncMeta("k", "v"); // meta writes are not record changes
    // Signals are queued, so none reach the handlers while the save or the meta write runs.
    EXPECT_TRUE(order.isEmpty()) << "never inside the store's call";
    store->close();
    // After close, reads throw StateError and a second close does not throw.
    EXPECT_THROW(store->read("identity:a"), StateError);
    EXPECT_NO_THROW(store->close());
    // Spins the event loop until both queued signals arrive: one "changed" for the single record
    // save, then "closed".
    EXPECT_TRUE(waitUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, QStringList({"changed", "closed"}));
}

} // namespace
} // namespace veltrano::test
