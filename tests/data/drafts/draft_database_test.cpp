/*
 * Tests that opening a drafts database brings files of every older layout to user version 6 and
 * refuses files it cannot take. Fixture writers build files directly, bypassing the repository:
 * plain version 0 and 2 files and sealed files with a proof row and column triggers. `open()` then
 * runs the repository on that path, and `inspect()` gives a second connection for checking the
 * result. `expectEverySealed` opens each value under its table, key and column. `expectCurrent`
 * checks the version, proof, triggers, columns, index and WAL mode that every opened file must
 * share.
 */
#include "core/crypto.h"
#include "core/encoding.h"
#include "data/drafts/draft_schema.h"
#include "drafts_fixture.h"

#include <map>

namespace veltrano {
namespace {

using test::catchFailure;
using test::stateFailure;

// Keys of 32 repeated characters, so the "table/key/column" names that expectEverySealed builds
// from them can be written out in the tests.
const QString changeId = QString(32, 'c');
// Binding text stored for d1 in every fixture; expectDraftD1 compares the repository's mailbox
// with DraftMailbox::decode of this same text.
const QString mailboxJson = R"({"v":1,"host":"imap.example.com","port":993,"username":"ann","startTls":false})";
// Five bytes, matching the bytes = 5 column the fixtures write and the size 5 the attachment read
// checks.
const QByteArray blobBytes = "hello";
const QString blobId = QString(32, 'b');

// Steps the statement to the end and keeps column 0 of each row as text; a query with no rows
// gives an empty list.
QStringList rowsOf(Database &db, const QString &sql)
{
    QStringList rows;
    auto select = db.prepare(sql);
    while (select.step())
        rows << select.text(0);
    return rows;
}

QStringList triggerNames(Database &db)
{
    // Ordered by name so the list printed on a failed count is stable.
    return rowsOf(db, "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name");
}

// Plain, as files before sealing held them.
void createPlainTables(Database &db, bool withCopies)
{
    // The outbox and draft_mailboxes rows both point at drafts(id), so a draft row must exist
    // before either is inserted.
    db.exec("CREATE TABLE drafts (id TEXT PRIMARY KEY NOT NULL, revision INTEGER NOT NULL CHECK(revision > 0), "
            "updated_at TEXT NOT NULL, recipient TEXT NOT NULL, subject TEXT NOT NULL, body TEXT NOT NULL);"
            "CREATE TABLE outbox (sequence INTEGER PRIMARY KEY AUTOINCREMENT, change_id TEXT UNIQUE NOT NULL, "
            "entity_id TEXT NOT NULL REFERENCES drafts(id), base_revision INTEGER NOT NULL CHECK(base_revision >= 0), "
            "payload TEXT NOT NULL);"
            "CREATE TABLE draft_mailboxes (id TEXT PRIMARY KEY NOT NULL REFERENCES drafts(id), binding TEXT NOT NULL);");
    // Adds cc and bcc with empty defaults, giving drafts eight columns; writeVersion2's insert
    // supplies eight values and relies on this.
    if (withCopies)
        db.exec("ALTER TABLE drafts ADD COLUMN cc TEXT NOT NULL DEFAULT '';"
                "ALTER TABLE drafts ADD COLUMN bcc TEXT NOT NULL DEFAULT '';");
}

class DraftDatabase : public test::DraftsFixture {
protected:
    // Fixture files, each as an older app left it.
    void writeVersion0()
    {
        // Opened as a bare Database rather than a repository, so no upgrade runs and user_version
        // is left unset, which reads as 0.
        Database db(path());
        createPlainTables(db, false);
        db.exec("INSERT INTO drafts VALUES ('d1', 2, '2024-12-01T08:00:00.000Z', 'bob@example.org', 'Plans', 'See you')");
        db.run("INSERT INTO draft_mailboxes VALUES ('d1', ?1)", mailboxJson);
        // base_revision 1 against the draft's revision 2: the pending change from 1 to 2, which
        // the upgrade must keep and seal.
        db.run("INSERT INTO outbox (change_id, entity_id, base_revision, payload) VALUES (?1, 'd1', 1, ?2)", changeId,
               QString(R"({"to":"bob@example.org","subject":"Plans","body":"See you","revision":"2"})"));
    }

    void writeVersion2()
    {
        Database db(path());
        createPlainTables(db, true);
        db.exec("INSERT INTO drafts VALUES ('d1', 1, '2024-12-01T08:00:00.000Z', 'bob@example.org', 'Plans', "
                "'See you', 'cc@example.org', '')");
        db.run("INSERT INTO draft_mailboxes VALUES ('d1', ?1)", mailboxJson);
        // The blob table without created_at and with plain base64 data; the upgrade must seal the
        // data and stamp created_at (checked in the version 2 test).
        db.exec("CREATE TABLE attachment_blobs (id TEXT PRIMARY KEY, bytes INTEGER NOT NULL, data TEXT NOT NULL)");
        db.run("INSERT INTO attachment_blobs VALUES (?1, 5, ?2)", blobId, encoding::base64Encode(blobBytes));
        db.setUserVersion(2);
    }

    // Sealed files: the proof row and triggers of the columns they had.
    void writeSealed(int version, bool withReplyContext, bool withCreatedAt, int scrub)
    {
        Database db(path());
        createPlainTables(db, true);
        db.exec("ALTER TABLE drafts ADD COLUMN attachments TEXT NOT NULL DEFAULT '[]'");
        // Column order must match values[] below, since the insert pairs them by index.
        QStringList columns{"recipient", "subject", "body", "cc", "bcc", "attachments"};
        if (withReplyContext) {
            db.exec("ALTER TABLE drafts ADD COLUMN reply_context TEXT NOT NULL DEFAULT '{}'");
            columns << "reply_context";
        }
        db.exec(QString("CREATE TABLE attachment_blobs (id TEXT PRIMARY KEY, bytes INTEGER NOT NULL, data TEXT NOT NULL%1)")
                    .arg(withCreatedAt ? ", created_at INTEGER NOT NULL DEFAULT 0" : ""));
        // CHECK(id=1) keeps the table to a single proof row.
        db.exec("CREATE TABLE local_encryption (id INTEGER PRIMARY KEY CHECK(id=1), proof TEXT NOT NULL, scrub INTEGER NOT NULL)");
        // The marker text sealed with the fixture cipher; opening the file checks this row to
        // prove the key.
        db.run("INSERT INTO local_encryption VALUES (1, ?1, ?2)",
               cipher.seal(localEncryptionProofContext("drafts"), QLatin1String(localEncryptionMarkerText)), scrub);
        // Triggers go in before any row, so every value inserted after this point is a sealed one.
        for (const QString &column : columns)
            installSealedColumnTriggers(db, {"drafts", "id", column});
        // The seventh value is used only when reply_context was added, because the loop below
        // stops at columns.size().
        const QString values[] = {"bob@example.org", "Plans", "See you", "", "", "[]", R"({"inReplyTo":"","references":[]})"};
        QStringList parameters;
        // One placeholder per column, e.g. six columns give ?1 to ?6 and seven give ?1 to ?7.
        for (qsizetype i = 1; i <= columns.size(); ++i)
            parameters << QString("?%1").arg(i);
        auto insert = db.prepare(QString("INSERT INTO drafts (id, revision, updated_at, %1) "
                                         "VALUES ('d1', 3, '2024-12-01T08:00:00.000Z', %2)")
                                     .arg(columns.join(", "), parameters.join(", ")));
        for (qsizetype i = 0; i < columns.size(); ++i)
            insert.bind(int(i + 1), sealer.seal("drafts", "d1", columns[i], values[i]));
        insert.run();
        db.run("INSERT INTO draft_mailboxes VALUES ('d1', ?1)", sealer.seal("draft_mailboxes", "d1", "binding", mailboxJson));
        db.run("INSERT INTO attachment_blobs (id, bytes, data) VALUES (?1, 5, ?2)", blobId,
               sealer.seal("attachment_blobs", blobId, "data", encoding::base64Encode(blobBytes)));
        // The version goes in last, after the layout it claims is complete.
        db.setUserVersion(version);
    }

    // Every value of every sealed column opens under its own place; returns
    // the opened values by "table/key/column".
    std::map<QString, QString> expectEverySealed(Database &db)
    {
        std::map<QString, QString> opened;
        for (const SealedColumn &c : DraftSealer::sealedColumns()) {
            auto select = db.prepare(QString("SELECT %1, %2 FROM %3").arg(c.key, c.column, c.table));
            while (select.step()) {
                const QString key = select.text(0);
                const QString value = select.text(1);
                EXPECT_TRUE(value.startsWith("vl1:")) << c.table.toStdString() << "." << c.column.toStdString();
                opened[c.table + "/" + key + "/" + c.column] = sealer.open(c.table, key, c.column, value);
            }
        }
        return opened;
    }

    // The state every opened file ends in.
    void expectCurrent(Database &db)
    {
        EXPECT_EQ(db.userVersion(), 6);
        EXPECT_EQ(db.scalar("SELECT scrub FROM local_encryption WHERE id = 1"), SqlValue(std::int64_t(0)));
        EXPECT_EQ(cipher.open("drafts/proof", std::get<QString>(*db.scalar("SELECT proof FROM local_encryption"))),
                  QLatin1String(localEncryptionMarkerText));
        const QStringList triggers = triggerNames(db);
        // The exact count catches extra triggers that the name checks below would let through.
        EXPECT_EQ(triggers.size(), 34) << triggers.join(" ").toStdString();
        for (const SealedColumn &c : DraftSealer::sealedColumns()) {
            EXPECT_TRUE(triggers.contains(QString("encrypted_%1_%2_insert").arg(c.table, c.column)));
            EXPECT_TRUE(triggers.contains(QString("encrypted_%1_%2_update").arg(c.table, c.column)));
        }
        for (const char *name : {"provider_draft_insert", "provider_draft_update", "provider_draft_outbox",
                                 "provider_draft_delete"})
            EXPECT_TRUE(triggers.contains(name)) << name;
        EXPECT_EQ(db.columnNames("drafts"), QStringList({"id", "revision", "updated_at", "recipient", "subject", "body",
                                                          "cc", "bcc", "attachments", "reply_context"}));
        EXPECT_EQ(db.columnNames("attachment_blobs"), QStringList({"id", "bytes", "data", "created_at"}));
        EXPECT_TRUE(db.scalar("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'one_provider_upload_per_draft'"));
        EXPECT_EQ(rowsOf(db, "PRAGMA journal_mode"), QStringList{"wal"});
    }

    // Throws after the failed expectation so callers never dereference an empty optional; the
    // values checked are the ones every fixture writes for d1.
    Draft expectDraftD1(SqliteDraftRepository &repo)
    {
        const std::optional<Draft> draft = test::runTask(repo.findById("d1"));
        EXPECT_TRUE(draft);
        if (!draft)
            throw std::runtime_error("d1 missing");
        EXPECT_EQ(draft->to(), "bob@example.org");
        EXPECT_EQ(draft->subject(), "Plans");
        EXPECT_EQ(draft->body(), "See you");
        EXPECT_EQ(draft->mailbox(), DraftMailbox::decode(mailboxJson));
        // The stored text '2024-12-01T08:00:00.000Z' must read back as this UTC time.
        EXPECT_EQ(draft->updatedAt(), QDateTime(QDate(2024, 12, 1), QTime(8, 0), Qt::UTC));
        return *draft;
    }
};

// A file that does not exist yet must reach the same current state as an upgraded one.
TEST_F(DraftDatabase, ANewFileEndsAtVersion6WithEveryTableTheIndexAndTheTriggers)
{
    open();
    Database db = inspect();
    expectCurrent(db);
    for (const char *table : {"drafts", "outbox", "draft_mailboxes", "attachment_blobs", "provider_draft_uploads",
                              "provider_draft_receipts", "provider_draft_routes", "provider_draft_edits",
                              "provider_draft_imports", "local_encryption"})
        EXPECT_TRUE(db.tableExists(table)) << table;
    // Nothing was saved, so no sealed value exists to open.
    EXPECT_TRUE(expectEverySealed(db).empty());

    // Opening again changes nothing and proves the key.
    repository->close();
    // Reopening an existing current file must pass the proof check and leave it unchanged, which
    // the same inspect connection then confirms.
    open();
    expectCurrent(db);
}

TEST_F(DraftDatabase, Version0PlainFileIsUpgradedAndSealed)
{
    // The plain version 0 file must gain the later columns and have every value sealed.
    writeVersion0();
    open();
    Database db = inspect();
    expectCurrent(db);
    const auto opened = expectEverySealed(db);
    EXPECT_EQ(opened.at("drafts/d1/recipient"), "bob@example.org");
    EXPECT_EQ(opened.at("drafts/d1/cc"), "");
    EXPECT_EQ(opened.at("drafts/d1/attachments"), "[]");
    // reply_context did not exist at version 0; it is added with its '{}' default and then sealed.
    EXPECT_EQ(opened.at("drafts/d1/reply_context"), "{}");
    EXPECT_EQ(opened.at("draft_mailboxes/d1/binding"), mailboxJson);
    // The outbox payload is sealed under the change id as its key, and its text is kept unchanged.
    EXPECT_EQ(opened.at("outbox/" + changeId + "/payload"),
              R"({"to":"bob@example.org","subject":"Plans","body":"See you","revision":"2"})");
    const Draft draft = expectDraftD1(*repository);
    EXPECT_EQ(draft.revision(), 2);
    EXPECT_TRUE(draft.replyContext().isEmpty());
    // The upgraded outbox row still counts as a pending change for d1.
    EXPECT_TRUE(repository->hasPending("d1"));

    // From now on plain text is refused in every sealed column.
    for (const char *sql : {"UPDATE drafts SET body = 'plain' WHERE id = 'd1'",
                            "UPDATE drafts SET reply_context = '{}' WHERE id = 'd1'",
                            "INSERT INTO attachment_blobs VALUES ('x', 1, 'eA==', 0)"}) {
        // Each plain write from the inspect connection must fail with the trigger message; one
        // that succeeds is reported by the text it ran.
        try {
            db.exec(sql);
            ADD_FAILURE() << "accepted: " << sql;
        } catch (const SqliteError &e) {
            EXPECT_TRUE(e.message().contains("Encrypted local data required")) << e.message().toStdString();
        }
    }
}

// A version 2 file keeps its cc value and its plain blob, which is sealed and given a creation
// time.
TEST_F(DraftDatabase, Version2PlainFileGainsColumnsAndItsBlobsAGracePeriod)
{
    writeVersion2();
    open();
    Database db = inspect();
    expectCurrent(db);
    const auto opened = expectEverySealed(db);
    EXPECT_EQ(opened.at("drafts/d1/cc"), "cc@example.org");
    EXPECT_EQ(opened.at("drafts/d1/attachments"), "[]");
    EXPECT_EQ(opened.at("attachment_blobs/" + blobId + "/data"), encoding::base64Encode(blobBytes));
    // Blobs that had no created_at get the fixture clock's time at opening.
    EXPECT_EQ(db.scalar("SELECT created_at FROM attachment_blobs"), SqlValue(clock.now().toMSecsSinceEpoch()));
    EXPECT_EQ(expectDraftD1(*repository).cc(), "cc@example.org");

    // The attachment's digest is the hex SHA-256 of the five bytes; reading it back proves the
    // sealed base64 blob still opens to the original data.
    const DraftAttachment hello(blobId, "hello.txt", encoding::hexEncode(crypto::sha256(blobBytes)), 5);
    EXPECT_EQ(test::runTask(repository->readAttachment(hello)), blobBytes);
}

TEST_F(DraftDatabase, Version4SealedFileKeepsItsValuesAndGainsASealedReplyContext)
{
    // Version 4 without reply_context, with blob created_at, and with no scrub pending.
    writeSealed(4, false, true, 0);
    QStringList before;
    {
        Database db = inspect();
        // Concatenated sealed texts taken before opening; equality afterwards shows existing
        // values were kept as they were, not sealed again.
        before = rowsOf(db, "SELECT recipient || subject || body || cc || bcc || attachments FROM drafts");
    }
    open();
    Database db = inspect();
    expectCurrent(db);
    EXPECT_EQ(rowsOf(db, "SELECT recipient || subject || body || cc || bcc || attachments FROM drafts"), before);
    EXPECT_EQ(expectEverySealed(db).at("drafts/d1/reply_context"), "{}");
    // Revision 3 is the one writeSealed stores.
    EXPECT_EQ(expectDraftD1(*repository).revision(), 3);
}

TEST_F(DraftDatabase, Version5SealedFileIsScrubbedAndItsBlobsGetCreationTimes)
{
    // Version 5 with reply_context, without blob created_at, and with scrub set to 1.
    writeSealed(5, true, false, 1);
    open();
    Database db = inspect();
    expectCurrent(db); // scrub back to 0: the pending vacuum ran
    expectEverySealed(db);
    EXPECT_EQ(db.scalar("SELECT created_at FROM attachment_blobs"), SqlValue(clock.now().toMSecsSinceEpoch()));
    expectDraftD1(*repository);
}

// A file at version 7, above the current 6, must be refused before any write.
TEST_F(DraftDatabase, ANewerFileIsRefusedAndLeftUntouched)
{
    {
        Database db(path());
        db.exec("CREATE TABLE drafts (id TEXT PRIMARY KEY, future TEXT); INSERT INTO drafts VALUES ('d1', 'x')");
        db.setUserVersion(7);
    }
    const QByteArray before = fileBytes();
    // The unchanged bytes and the missing -wal file show the refusal came before any write or
    // switch to WAL.
    EXPECT_EQ(catchFailure([&] { open(); }), stateFailure("Database requires a newer Veltrano app."));
    EXPECT_EQ(fileBytes(), before);
    EXPECT_FALSE(QFile::exists(path() + "-wal"));
}

TEST_F(DraftDatabase, ASealedFileThatDoesNotProveTheKeyIsRefusedAndLeftUntouched)
{
    writeSealed(4, false, true, 0);
    const QByteArray before = fileBytes();
    // A cipher on a different test key must fail the proof check without touching the file.
    const LocalCipher other(test::testKey('o'));
    EXPECT_EQ(catchFailure([&] { SqliteDraftRepository(path(), other, clock); }), stateFailure("Local key mismatch."));
    EXPECT_EQ(fileBytes(), before);
    // The right key opens it.
    open();
    repository->close();

    // A sealed version without its proof fails in the same place.
    {
        // A file claiming sealed version 3 with no proof table fails the same proof check.
        Database db(path());
        db.exec("DROP TABLE local_encryption");
        db.setUserVersion(3);
    }
    EXPECT_EQ(catchFailure([&] { open(); }), stateFailure("Local key mismatch."));
    {
        Database db(path());
        // An empty proof table, with no row, is refused the same way.
        db.exec("CREATE TABLE local_encryption (id INTEGER PRIMARY KEY CHECK(id=1), proof TEXT NOT NULL, scrub INTEGER NOT NULL)");
    }
    EXPECT_EQ(catchFailure([&] { open(); }), stateFailure("Local key mismatch."));
}

// Saving d1 at revision 0 stores revision 1, and the route's write revision is also 1, so the
// triggers treat d1 as routed.
TEST_F(DraftDatabase, TriggersKeepRoutedDraftsCoordinated)
{
    SqliteDraftRepository &repo = open();
    test::runTask(repo.save(Draft("d1", DraftMailbox::decode(mailboxJson), 0, clock.now())));
    Database db = inspect();
    const QString route = sealer.seal("provider_draft_routes", "d1", "payload", "{}");
    db.run("INSERT INTO provider_draft_routes VALUES ('d1', 1, ?1)", route);

    // Runs a statement and returns the SQLite error message, or "(accepted)" if it ran.
    const auto refusal = [&](const QString &sql, const auto &...arguments) {
        try {
            db.run(sql, arguments...);
        } catch (const SqliteError &e) {
            return e.message();
        }
        return QString("(accepted)");
    };
    const QString body = sealer.seal("drafts", "d1", "body", "x");
    // Moving the routed draft to revision 2 outside coordinated saving is refused.
    EXPECT_TRUE(refusal("UPDATE drafts SET revision = 2, body = ?1 WHERE id = 'd1'", body)
                    .contains("Provider draft requires coordinated saving"));
    EXPECT_TRUE(refusal("INSERT INTO outbox (change_id, entity_id, base_revision, payload) VALUES ('c', 'd1', 1, ?1)",
                        sealer.seal("outbox", "c", "payload", "{}"))
                    .contains("Provider draft cannot enter device outbox"));
    EXPECT_TRUE(refusal("DELETE FROM drafts WHERE id = 'd1'")
                    .contains("Provider draft requires a deletion record"));
    // At the route's write revision the row may change.
    EXPECT_EQ(refusal("UPDATE drafts SET body = ?1 WHERE id = 'd1'", body), "(accepted)");

    // A second upload row for the same draft must break the uniqueness rule.
    const QString upload = "INSERT INTO provider_draft_uploads VALUES (?1, 'd1', 1, 10, ?2)";
    db.run(upload, QString("r1"), sealer.seal("provider_draft_uploads", "r1", "payload", "{}"));
    EXPECT_TRUE(refusal(upload, QString("r2"), sealer.seal("provider_draft_uploads", "r2", "payload", "{}"))
                    .contains("UNIQUE constraint failed"));
    // The ledger refers to drafts (enforced on connections that ask, as the
    // repository's does).
    db.exec("PRAGMA foreign_keys = ON");
    EXPECT_TRUE(refusal("INSERT INTO provider_draft_imports VALUES ('ghost', ?1)",
                        sealer.seal("provider_draft_imports", "ghost", "payload", "{}"))
                    .contains("FOREIGN KEY constraint failed"));
}

// Integrity checks report nothing before and after an index rebuild, and close fails later calls
// and orders its event last.
TEST_F(DraftDatabase, IntegrityCheckReindexAndClose)
{
    SqliteDraftRepository &repo = open();
    countChanges(repo);
    EXPECT_TRUE(repo.integrityIssues().isEmpty());
    repo.rebuildIndexes();
    EXPECT_TRUE(repo.integrityIssues().isEmpty());

    // Events arrive from the event loop, after the save returned, and the
    // close comes after every change already reported.
    QStringList order;
    QObject::connect(&repo.localChanges(), &LocalChangeEvents::changed, [&] { order << "changed"; });
    QObject::connect(&repo.localChanges(), &LocalChangeEvents::closed, [&] { order << "closed"; });
    // The save returns before its change event is delivered; the close that follows must still be
    // reported after that event.
    test::runTask(repo.save(Draft("d1", std::nullopt, 0, clock.now())));
    repo.close();
    // Any call after close fails as a state failure.
    EXPECT_EQ(catchFailure([&] { repo.integrityIssues(); }), stateFailure("The database is closed."));
    // Waits on the event loop until both queued signals have arrived.
    EXPECT_TRUE(test::waitUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, QStringList({"changed", "closed"}));
}

} // namespace
} // namespace veltrano
