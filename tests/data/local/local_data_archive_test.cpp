/*
 * Tests the reset that moves an unreadable local copy into a new subfolder of the recovery folder.
 * Each test builds data through the fixture, usually damages it with createDamaged, calls archive,
 * and then compares folder snapshots and the in-memory key slots before and after. A successful
 * reset copies the files into the archive, checks each copy, moves the key to an archive slot and
 * leaves the live folder free for a fresh open. The failure cases check that a copy that does not
 * match its source, or a refused key write, leaves the live files and slots untouched. The
 * checkpoint passed to archive lets a test alter a copy after it is written and before it is
 * checked.
 */
#include "local_data_fixture.h"

#include "data/local/local_cipher.h"

#include <QFileInfo>

namespace veltrano::test {
namespace {

// Plain text written over the settings store, so the store no longer opens as a database; the
// archive test later compares the moved file with exactly these bytes.
const QByteArray note = "This is a note, not a database.\n";
// Message of the State failure that the reset raises when a copy does not match its source.
const QString notVerified = QStringLiteral("The encrypted recovery copy did not verify.");

// Adds a damaged starting state and the recovery folder's path to the shared local data fixture.
class LocalDataArchiveTest : public LocalDataTest {
protected:
    // A healthy local copy with a draft, whose settings store is then
    // replaced by a text file.
    void createDamaged()
    {
        // The draft is saved first, so the archived drafts database has one row to read back with
        // the old key.
        createWithDraft();
        // Only the settings store is overwritten; the key store and the drafts database stay
        // valid, so the archive still carries a readable drafts database.
        writeFile(file("client-data.db"), note);
        // Confirms that the overwritten store makes the open report corruption before any test
        // goes on to archive.
        ASSERT_EQ(openOutcome().kind, LocalFailure::Corrupt);
    }

    // The recovery folder lies inside the data folder itself, and each archive becomes one
    // directory within it.
    QString recoveryFolder() const { return QDir(folder()).filePath(QStringLiteral("local-data-recovery")); }
};

TEST_F(LocalDataArchiveTest, ResetArchivesVerifiedCopiesKeepsTheKeyAndTheNextOpenStartsFresh)
{
    createDamaged();
    // Read before archiving, because the reset removes the live slot.
    const QByteArray oldKey = storedKey(slot());
    const QString liveSlot = slot();
    // Maps each file name to its bytes, so each archived file can be shown to be identical to what
    // was in the data folder.
    const QMap<QString, QByteArray> before = folderSnapshot(folder());

    // Returns the path of the new archive directory.
    const QString archived = archive();

    // One subfolder named after the UTC time, year to milliseconds.
    EXPECT_EQ(QFileInfo(archived).absolutePath(), QDir(recoveryFolder()).canonicalPath());
    // The folder name is the manual clock's fixed UTC time written as digits, so the name is
    // predictable only because the clock never moves on its own.
    EXPECT_EQ(QFileInfo(archived).fileName(), QStringLiteral("20250601081530042"));
    // Every file moved whole, under its own name; nothing of them stays behind.
    const QMap<QString, QByteArray> inArchive = folderSnapshot(archived);
    EXPECT_EQ(inArchive.value(QStringLiteral("client-data.db")), note);
    EXPECT_TRUE(inArchive.contains(QStringLiteral("local-key.db")));
    // Walks every archived file rather than a fixed list, so any file moved into the archive must
    // match its original and must be gone from the data folder.
    for (auto it = inArchive.cbegin(); it != inArchive.cend(); ++it) {
        EXPECT_EQ(it.value(), before.value(it.key())) << it.key().toStdString();
        EXPECT_FALSE(QFileInfo::exists(QDir(folder()).filePath(it.key()))) << it.key().toStdString();
    }
    EXPECT_TRUE(inArchive.contains(QStringLiteral("veltrano.db")));

    // The key left its live slot for the archive's.
    const QString archiveSlot = LocalData::archiveKeySlot(liveSlot, QFileInfo(archived).fileName());
    // The archive slot is the live slot's name, then ":archive:", then the archive folder's name.
    EXPECT_EQ(archiveSlot, liveSlot + QStringLiteral(":archive:20250601081530042"));
    EXPECT_EQ(storedKey(archiveSlot), oldKey);
    // The live slot must be gone, so the next open finds no key and creates a new one instead of
    // reusing the archived key.
    EXPECT_FALSE(secureStore.rawSlots().contains(liveSlot));

    // A fresh, empty and healthy local copy under a new key.
    {
        // Scoped so that the fresh LocalData closes before the archived database is opened below.
        LocalData fresh = open();
        EXPECT_TRUE(runTask(fresh.drafts().listDrafts()).isEmpty());
        EXPECT_FALSE(fresh.settings().syncMeta(QStringLiteral("autoSync")));
    }
    // The fresh open wrote a new key to the live slot, while the archive slot still holds the old
    // one.
    EXPECT_NE(storedKey(liveSlot), oldKey);
    EXPECT_EQ(storedKey(archiveSlot), oldKey);

    // The archived drafts still open with the archived key.
    const LocalCipher archivedCipher(storedKey(archiveSlot));
    // Opens the archived drafts database directly with the old key, without LocalData, to show the
    // archive stays readable.
    SqliteDraftRepository drafts(QDir(archived).filePath(QStringLiteral("veltrano.db")), archivedCipher, clock);
    const QList<Draft> kept = runTask(drafts.listDrafts());
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.first().subject(), QStringLiteral("kept"));
    drafts.close();
}

// For each case a fresh damaged folder is archived while the checkpoint alters the drafts copy;
// the reset must fail with notVerified and leave the files and slots as they were.
TEST_F(LocalDataArchiveTest, ACopyThatDiffersFromItsSourceDeletesNothing)
{
    struct Case {
        const char *what;
        std::function<void(QFile &)> alter;
    };
    const Case cases[] = {
        {"one byte more", [](QFile &copy) { copy.seek(copy.size()), copy.write("x"); }},
        {"same length, one byte changed",
         [](QFile &copy) {
             // peek reads without moving the position, so the write below lands on the same byte
             // at offset 100 and replaces it rather than appending.
             copy.seek(100);
             char byte = 0;
             copy.peek(&byte, 1);
             // XOR with 0x20 flips one bit, so the byte always differs from the one read while the
             // file size stays the same.
             copy.write(QByteArray(1, char(byte ^ 0x20)));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder and empty slots, so one case's archive or keys
        // cannot affect the next.
        QDir(folder()).removeRecursively();
        secureStore.rawSlots().clear();
        createDamaged();
        const QMap<QString, QByteArray> before = folderSnapshot(folder());
        const QMap<QString, QString> slotsBefore = secureStore.rawSlots();

        // The drafts database is the second file copied: the first copy
        // verifies, and still nothing may be deleted.
        const auto alterDrafts = [&](const QString &copyPath) {
            // Returning early for every other file keeps those copies exact, so only the drafts
            // copy fails its check.
            if (QFileInfo(copyPath).fileName() != QLatin1String("veltrano.db"))
                return;
            QFile copy(copyPath);
            ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
            c.alter(copy);
        };
        // The outcome is a State failure carrying the verification message, not a corruption
        // report.
        EXPECT_EQ(outcomeOf([&] { archive(alterDrafts); }), (LocalOutcome{LocalFailure::State, notVerified}));

        const QMap<QString, QByteArray> after = folderSnapshot(folder());
        // Only names present before are compared, so a file the attempt deleted or changed would
        // fail here.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
        // Equal maps show that no archive slot was written and the live key stayed in place.
        EXPECT_EQ(secureStore.rawSlots(), slotsBefore);
        // The folder still reports corruption, so the damaged live copy was not replaced.
        EXPECT_EQ(openOutcome().kind, LocalFailure::Corrupt);
    }
}

TEST_F(LocalDataArchiveTest, AKeyThatCannotBeKeptBesideTheArchiveStopsTheResetBeforeAnyDeletion)
{
    createDamaged();
    const QMap<QString, QByteArray> before = folderSnapshot(folder());
    const QString liveSlot = slot();
    // The hook fires only on writes to this folder's archive slots, so the copies go ahead and
    // only the key hand-over is refused.
    secureStore.setFault([&](MemorySecureStore::SlotOperation operation, const QString &name) {
        if (operation == MemorySecureStore::SlotOperation::Write && name.startsWith(liveSlot + QStringLiteral(":archive:")))
            throw Failure(QStringLiteral("Secure storage is locked."));
    });
    // A plain Failure thrown by the store comes out as Other and keeps the store's message.
    EXPECT_EQ(outcomeOf([&] { archive(); }), (LocalOutcome{LocalFailure::Other, QStringLiteral("Secure storage is locked.")}));
    secureStore.setFault({});

    const QMap<QString, QByteArray> after = folderSnapshot(folder());
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
    // Only the live slot remains, still holding the key, because the write to the archive slot was
    // refused.
    EXPECT_EQ(secureStore.rawSlots().keys(), QStringList{liveSlot});
    // The verified copies made on the way stay in the archive.
    EXPECT_EQ(QDir(recoveryFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

// With the slot cleared after creation, the reset still moves the files, writes no archive slot,
// and lets the next open start fresh.
TEST_F(LocalDataArchiveTest, AResetWithoutTheKeyStillArchivesAndLeavesNoKeyBehind)
{
    // The unavailable-key case: the data is there, the key is not.
    createWithDraft();
    secureStore.rawSlots().clear();
    ASSERT_EQ(openOutcome().kind, LocalFailure::KeyUnavailable);

    const QString archived = archive();
    EXPECT_TRUE(QFileInfo::exists(QDir(archived).filePath(QStringLiteral("client-data.db"))));
    EXPECT_TRUE(QFileInfo::exists(QDir(archived).filePath(QStringLiteral("local-key.db"))));
    EXPECT_TRUE(secureStore.rawSlots().isEmpty());
    // An empty outcome means the open succeeded and created a new key.
    EXPECT_EQ(openOutcome(), LocalOutcome{});
}

// An empty settings file counts as no data, so the reset refuses with a State failure and creates
// no recovery folder.
TEST_F(LocalDataArchiveTest, AFolderWithoutProtectedDataHasNothingToRecover)
{
    QDir().mkpath(folder());
    writeFile(file("client-data.db"), QByteArray());
    EXPECT_EQ(outcomeOf([&] { archive(); }),
              (LocalOutcome{LocalFailure::State, QStringLiteral("No protected local data needs recovery.")}));
    EXPECT_FALSE(QFileInfo::exists(recoveryFolder()));
    // The empty file stays where it was.
    EXPECT_TRUE(QFileInfo::exists(file("client-data.db")));
}

} // namespace
} // namespace veltrano::test
