/*
 * Tests opening the local data of a folder. The cases cover creating the key, its proof and the
 * two stores, and refusing missing, mismatched or damaged keys and stores without writing
 * anything. They also cover resolving links to one key slot, clearing unused attachments,
 * repairing index-only integrity problems, mapping SQLite failures, and reporting busy when
 * another process holds the folder. Most tests go through the LocalDataTest fixture and compare
 * folder snapshots and key slots before and after a failing open. The last test starts a child
 * process, defined by the child role above it, that pauses inside an open so the parent can
 * observe its lock.
 */
#include "local_data_fixture.h"

#include "core/json.h"
#include "data/local/local_cipher.h"
#include "data/local/local_key_store.h"
#include "domain/draft_attachment.h"
#include "data/signin/imap_login_policy.h"
#include "support/child_process.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace veltrano::test {
namespace {

// Reads the sealed proof text from the key store's row with id 1 through a read-only connection,
// or returns nullopt when there is no such row.
std::optional<QString> proofRow(const QString &keyStorePath)
{
    Database db(keyStorePath, Database::Mode::ReadOnly);
    const auto value = db.scalar(QStringLiteral("SELECT proof FROM local_key WHERE id = 1"));
    return value ? std::optional<QString>(std::get<QString>(*value)) : std::nullopt;
}

TEST_F(LocalDataTest, FirstOpenCreatesKeyProofAndStoresAndTheNextOpenUsesTheSameKey)
{
    {
        // Scoped so the first LocalData closes before its files and slot are inspected and before
        // the second open.
        LocalData data = open();
        data.settings().setSyncMeta(QStringLiteral("autoSync"), QStringLiteral("false"));
    }
    const QByteArray key = storedKey(slot());
    ASSERT_EQ(key.size(), 32);
    // Exactly one slot exists, the folder's own.
    EXPECT_EQ(secureStore.rawSlots().keys(), QStringList{slot()});

    const std::optional<QString> proof = proofRow(file("local-key.db"));
    ASSERT_TRUE(proof);
    // Opening the proof under the proof context with the stored key must give the known proof
    // text, which shows the proof was sealed with that key.
    EXPECT_EQ(LocalCipher(key).open(QLatin1String(localKeyProofContext), *proof), QLatin1String(localKeyProofText));
    Database settings(file("client-data.db"), Database::Mode::ReadOnly);
    // The settings store is at schema version 2 and holds its own encryption proof row; the drafts
    // database is at version 6.
    EXPECT_EQ(settings.userVersion(), 2);
    EXPECT_TRUE(settings.scalar(QStringLiteral("SELECT proof FROM local_encryption WHERE id = 1")));
    EXPECT_EQ(Database(file("veltrano.db"), Database::Mode::ReadOnly).userVersion(), 6);

    // The second open must read back the value written by the first, keep the same key and leave
    // the proof row unchanged.
    LocalData again = open();
    EXPECT_EQ(again.settings().syncMeta(QStringLiteral("autoSync")), QStringLiteral("false"));
    EXPECT_EQ(storedKey(slot()), key);
    EXPECT_EQ(proofRow(file("local-key.db")), proof);
    // The slot is the folder's: "veltrano.local-data-key.v1:" + base64url(SHA-256(path)).
    EXPECT_TRUE(slot().startsWith(QStringLiteral("veltrano.local-data-key.v1:")));
    // 27 characters of prefix plus 44 for the encoded digest, since 32 bytes encode to 44 base64
    // characters with padding.
    EXPECT_EQ(slot().size(), 27 + 44);
}

// Each case removes the key and some files after creating data; the open must refuse with
// keyUnavailable rather than create a new key over existing encrypted data.
TEST_F(LocalDataTest, AMissingKeyWithEncryptedDataIsRefusedAndNothingIsWritten)
{
    struct Case {
        const char *what;
        QStringList removed; // besides the key
    };
    const Case cases[] = {
        {"proof row and both stores", {}},
        {"sealed settings store only", {"local-key.db", "veltrano.db"}},
        {"drafts database only", {"local-key.db", "client-data.db"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder()).removeRecursively();
        secureStore.rawSlots().clear();
        // Creating the data writes a key, which is cleared again once the listed files are
        // removed.
        createWithDraft();
        for (const QString &name : c.removed)
            ASSERT_TRUE(QFile::remove(QDir(folder()).filePath(name)));
        // Cleared after the removal, so the folder holds encrypted data but no key.
        secureStore.rawSlots().clear();
        const QMap<QString, QByteArray> before = folderSnapshot(folder());

        EXPECT_EQ(openOutcome(), (LocalOutcome{LocalFailure::KeyUnavailable, keyUnavailable}));
        // The refused open wrote no new key.
        EXPECT_TRUE(secureStore.rawSlots().isEmpty());
        const QMap<QString, QByteArray> after = folderSnapshot(folder());
        // Every file present before the open must be byte-identical after it.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
        // Only an absent key store may appear (SQLite creates it on open), and it stays empty.
        for (const QString &name : after.keys()) {
            if (!before.contains(name)) {
                EXPECT_EQ(after.value(name), QByteArray()) << name.toStdString();
            }
        }
    }
}

// An empty settings file holds no encrypted data, so the open goes ahead and creates a 32-byte key
// instead of refusing as in the missing-key cases.
TEST_F(LocalDataTest, AnEmptySettingsFileIsNoDataSoAKeyIsCreated)
{
    QDir().mkpath(folder());
    writeFile(file("client-data.db"), QByteArray());
    EXPECT_EQ(openOutcome(), LocalOutcome{});
    EXPECT_EQ(storedKey(slot()).size(), 32);
}

// Each case puts a value into the slot that does not fit the proof; every one gives keyMismatch,
// and neither the slot nor any file is rewritten.
TEST_F(LocalDataTest, AKeyThatDoesNotFitIsRefusedAndTheProofStaysAsItWas)
{
    createWithDraft();
    const std::optional<QString> proof = proofRow(file("local-key.db"));
    const struct {
        const char *what;
        QString stored;
    } cases[] = {
        {"another key", encoding::base64Encode(QByteArray(32, '\x01'))},
        {"not base64", QStringLiteral("not a key!")},
        {"a 128-bit key", encoding::base64Encode(QByteArray(16, '\x02'))},
        {"empty", QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Writes straight into the slots map, without going through the store's write path.
        secureStore.rawSlots()[slot()] = c.stored;
        const QMap<QString, QByteArray> before = folderSnapshot(folder());
        EXPECT_EQ(openOutcome(), (LocalOutcome{LocalFailure::KeyUnavailable, keyMismatch}));
        // The unfitting value is left in the slot, not replaced with a new key.
        EXPECT_EQ(secureStore.rawSlots().value(slot()), c.stored);
        EXPECT_EQ(folderSnapshot(folder()), before);
    }
    // Across all cases the proof row still equals the one written at creation.
    EXPECT_EQ(proofRow(file("local-key.db")), proof);
}

// Each case damages a healthy folder; the open must fail with the expected outcome, leave both
// stores byte-identical and close every connection.
TEST_F(LocalDataTest, DamagedOrRefusedStoresEndTheOpenAndLeaveTheirFiles)
{
    const QByteArray text = "This is a note, not a database.\n";
    struct Case {
        const char *what;
        std::function<void()> damage;
        LocalOutcome expected;
    };
    const Case cases[] = {
        {"text in place of the settings store",
         [&] { writeFile(file("client-data.db"), text); },
         {LocalFailure::Corrupt, storageDamaged}},
        {"text in place of the drafts database",
         [&] { writeFile(file("veltrano.db"), text); },
         {LocalFailure::Corrupt, storageDamaged}},
        {"text settings, no key and no key store",
         [&] {
             // Damage is reported before the missing key: with no key and no key store, text
             // settings still give Corrupt rather than KeyUnavailable.
             writeFile(file("client-data.db"), text);
             QFile::remove(file("local-key.db"));
             secureStore.rawSlots().clear();
         },
         {LocalFailure::Corrupt, storageDamaged}},
        {"settings from a newer version",
         [&] { Database(file("client-data.db")).setUserVersion(3); },
         {LocalFailure::State, QStringLiteral("App settings require a newer version of Veltrano.")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder()).removeRecursively();
        secureStore.rawSlots().clear();
        createWithDraft();
        c.damage();
        const QMap<QString, QByteArray> before = folderSnapshot(folder());
        EXPECT_EQ(openOutcome(), c.expected);
        EXPECT_EQ(folderSnapshot(folder()).value(QStringLiteral("client-data.db")),
                  before.value(QStringLiteral("client-data.db")));
        EXPECT_EQ(folderSnapshot(folder()).value(QStringLiteral("veltrano.db")),
                  before.value(QStringLiteral("veltrano.db")));
        // Nothing stays open: the key store's lock is free again.
        Database keyStore(file("local-key.db"));
        // A zero busy timeout makes the exclusive transaction fail at once if a connection from
        // the failed open still holds the key store.
        keyStore.setBusyTimeout(0);
        EXPECT_NO_THROW(keyStore.exec(QStringLiteral("BEGIN EXCLUSIVE; ROLLBACK")));
    }
}

// Opening through a symbolic link resolves to the same canonical folder, so it finds the existing
// slot and drafts instead of creating a second key.
TEST_F(LocalDataTest, TheSameFolderThroughASymbolicLinkHasOneSlot)
{
    createWithDraft();
    const QString link = _dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(folder(), link));
    EXPECT_EQ(LocalData::keySlot(LocalData::resolveFolder(link)), slot());
    LocalData data = runTask(LocalData::open(link, secureStore, clock));
    EXPECT_EQ(runTask(data.drafts().listDrafts()).size(), 1);
    // Still one slot, so the link did not get a key of its own.
    EXPECT_EQ(secureStore.rawSlots().size(), 1);
}

TEST_F(LocalDataTest, OpeningAndResettingPointTheSharedLoginPolicyAtTheResolvedFolder)
{
    const QString link = _dir.filePath(QStringLiteral("link"));
    const QString elsewhere = _dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(folder()) && QDir().mkpath(elsewhere) && QFile::link(folder(), link));
    // The canonical path of the real folder, which both open and reset must hand to the shared
    // login policy.
    const QString resolved = QDir(folder()).canonicalPath();

    runTask(LocalData::open(link, secureStore, clock));
    EXPECT_EQ(ImapLoginPolicy::shared()->directory(), resolved);

    // Points the policy elsewhere first, so the check after the reset shows that the reset set the
    // directory again.
    ImapLoginPolicy::configureDirectory(elsewhere);
    // A text settings file makes the folder unreadable, so the reset has something to archive.
    writeFile(file("client-data.db"), "not a database");
    runTask(LocalData::archiveUnreadableCopy(link, secureStore, clock));
    EXPECT_EQ(ImapLoginPolicy::shared()->directory(), resolved);
}

// Two attachments are added, and only one is named in a recovery meta value; after 25 hours the
// next open removes the other unless that meta value cannot be parsed, in which case both stay.
TEST_F(LocalDataTest, UnusedDraftAttachmentsAreClearedOnOpenUnlessTheRetainedIdsCannotBeRead)
{
    struct Case {
        const char *what;
        QString recoveryValue; // "recovery:" meta value; its attachments are retained
        bool orphanKept;
        bool retainedKept;
    };
    const Case cases[] = {
        {"retained ids readable", QString(), false, true},
        {"retained ids unreadable", QStringLiteral("{not json"), true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder()).removeRecursively();
        secureStore.rawSlots().clear();
        std::optional<DraftAttachment> orphan, retained;
        {
            LocalData data = open();
            orphan = runTask(data.drafts().addAttachment(QStringLiteral("orphan.txt"), "orphan"));
            retained = runTask(data.drafts().addAttachment(QStringLiteral("kept.txt"), "kept"));
            // Writes the retained attachment as JSON under "attachments", or the unparsable text
            // of the second case.
            const QString value = c.recoveryValue.isEmpty()
                ? json::dumpText(json::Json{{"attachments", DraftAttachment::encode({*retained}).toStdString()}})
                : c.recoveryValue;
            data.settings().setSyncMeta(QStringLiteral("recovery:d1"), value);
        }
        clock.advance(std::chrono::hours(25));
        LocalData data = open();
        // When the retained ids cannot be read, the orphan is kept too, so no retained attachment
        // is removed by mistake.
        EXPECT_EQ(data.drafts().hasAttachment(*orphan), c.orphanKept);
        EXPECT_EQ(data.drafts().hasAttachment(*retained), c.retainedKept);
    }
}

// Drives verifyOrRepair with a scripted check: the first lambda returns the issues, switching to
// afterRebuild once the rebuild lambda has run, and the rebuild lambda counts its calls.
TEST(LocalDataIntegrity, IndexOnlyIssuesAreRepairedAndOthersFailNamingTheStore)
{
    // The store name passed to verifyOrRepair appears in the message.
    const QString damaged = QStringLiteral("The local drafts database is damaged. Existing files have not been replaced.");
    struct Case {
        const char *what;
        QStringList first;
        QStringList afterRebuild;
        int rebuilds;
        LocalOutcome expected;
    };
    // Only lists made entirely of index entry issues cause one rebuild; "INDEX" in capitals still
    // counts, but "indexes" does not, and any other issue, even beside an index one, fails without
    // a rebuild.
    const Case cases[] = {
        {"healthy", {}, {}, 0, {}},
        {"index entries, repaired", {"wrong # of entries in index drafts_updated", "row 4 missing from INDEX i2"}, {}, 1,
         {}},
        {"index entries, still wrong", {"row 4 missing from index i2"}, {"row 4 missing from index i2"}, 1,
         {LocalFailure::Corrupt, damaged}},
        {"a damaged page", {"*** in database main ***\nPage 7: btreeInitPage() returns error code 11"}, {}, 0,
         {LocalFailure::Corrupt, damaged}},
        {"index and page issues", {"row 4 missing from index i2", "Page 9 is never used"}, {}, 0,
         {LocalFailure::Corrupt, damaged}},
        {"'indexes' is not the word", {"freelist indexes out of order"}, {}, 0, {LocalFailure::Corrupt, damaged}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int rebuilds = 0;
        const LocalData::IntegrityCheck check{[&] { return rebuilds ? c.afterRebuild : c.first; }, [&] { ++rebuilds; }};
        EXPECT_EQ(outcomeOf([&] { LocalData::verifyOrRepair(QStringLiteral("drafts"), check); }), c.expected);
        // A rebuild runs at most once, even when the index issues remain afterwards.
        EXPECT_EQ(rebuilds, c.rebuilds);
    }
}

// Each code is mapped twice: for an open, busy codes become Busy and corruption codes Corrupt; for
// the reset only busy codes are mapped and the rest become Other.
TEST(LocalDataFailures, SqliteCodesMapToBusyAndCorrupt)
{
    struct Case {
        int code;
        LocalFailure opening; // mapped for LocalData::open
        LocalFailure archiving; // mapped for the reset, which maps busy only
    };
    // 517 and 267 have 5 and 11 in their low byte, so these extended codes map like those primary
    // codes.
    const Case cases[] = {
        {5, LocalFailure::Busy, LocalFailure::Busy},        {517, LocalFailure::Busy, LocalFailure::Busy},
        {6, LocalFailure::Busy, LocalFailure::Busy},        {11, LocalFailure::Corrupt, LocalFailure::Other},
        {267, LocalFailure::Corrupt, LocalFailure::Other},  {26, LocalFailure::Corrupt, LocalFailure::Other},
        {14, LocalFailure::Other, LocalFailure::Other},     {19, LocalFailure::Other, LocalFailure::Other},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const auto failure = std::make_exception_ptr(SqliteError(c.code, QStringLiteral("sqlite says no")));
        EXPECT_EQ(outcomeOf([&] { std::rethrow_exception(LocalData::mappedFailure(failure, true)); }).kind, c.opening);
        EXPECT_EQ(outcomeOf([&] { std::rethrow_exception(LocalData::mappedFailure(failure, false)); }).kind,
                  c.archiving);
    }
    // A failure that is not an SQLite error passes through with its kind and message unchanged.
    const auto other = std::make_exception_ptr(StateError(QStringLiteral("Local key mismatch.")));
    EXPECT_EQ(outcomeOf([&] { std::rethrow_exception(LocalData::mappedFailure(other, true)); }),
              (LocalOutcome{LocalFailure::State, QStringLiteral("Local key mismatch.")}));
}

// Opens the local data of a folder and stays inside the open, holding the
// key store's lock, until the parent says "release".
VELTRANO_CHILD_ROLE(holdLocalDataOpen)
{
    MemorySecureStore store;
    bool held = false;
    // The store's hook runs on the first slot access, which happens inside the open; there it
    // tells the parent "holding" and blocks until the parent writes a line.
    store.setFault([&](MemorySecureStore::SlotOperation, const QString &) {
        // std::exchange sets held and returns its old value, so only the first slot operation
        // pauses and later ones pass straight through.
        if (std::exchange(held, true))
            return;
        ChildProcess::say("holding");
        ChildProcess::hear();
    });
    try {
        // The open has 30 seconds; any exception is reported to the parent as text, and the child
        // exits with 1.
        runTask(LocalData::open(arguments.value(0), store), std::chrono::seconds(30));
    } catch (const std::exception &e) {
        ChildProcess::say(e.what());
        return 1;
    }
    ChildProcess::say("opened");
    return 0;
}

// While the child is paused inside its open, both an open and a reset here must fail as Busy well
// before the stores' 5 s lock wait would end.
TEST_F(LocalDataTest, AnotherProcessOpeningTheFolderMakesOpenAndResetBusyAtOnce)
{
    ChildProcess child("holdLocalDataOpen", {folder()});
    // Waits until the child is inside its open before timing anything.
    ASSERT_EQ(child.readLine(), "holding");

    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(openOutcome().kind, LocalFailure::Busy);
    EXPECT_EQ(outcomeOf([&] { archive(); }).kind, LocalFailure::Busy);
    // The stores wait 5 s for their locks; the key store not at all.
    EXPECT_LT(elapsed.elapsed(), 4500);
    // Neither failed attempt wrote a key.
    EXPECT_TRUE(secureStore.rawSlots().isEmpty());

    // Releasing lets the child finish its open, which shows the parent's failed attempts left
    // nothing in its way.
    child.writeLine("release");
    EXPECT_EQ(child.readLine(), "opened");
    EXPECT_EQ(child.waitForExit(), 0);
}

} // namespace
} // namespace veltrano::test
