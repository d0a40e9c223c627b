/*
 * Tests the draft repository's attachment blob store: limits when adding files, imports that must
 * match their record, reads that check the digest, and clean-up of blobs nothing refers to. The
 * fixture supplies the repository, clock, sealer and a change counter started in SetUp. storeRow
 * writes attachment_blobs rows directly (id, recorded size, sealed base64 data, creation time in
 * ms), so tests can set up many rows, odd sizes or chosen ages without the repository's checks.
 * Clean-up tests add draft saves, provider routes and edits that refer to blobs, then check which
 * blobs survive.
 */
#include "core/crypto.h"
#include "core/encoding.h"
#include "domain/marker.h"
#include "drafts_fixture.h"

#include <algorithm>

using namespace std::chrono_literals;

namespace veltrano {
namespace {

using test::catchFailure;
using test::formatFailure;
using test::noFailure;
using test::runTask;
using test::stateFailure;

constexpr qsizetype MiB = 1'048'576;
const QString tooMany = QStringLiteral("Use at most 10 files totaling 10 MB.");
const QString storageFull = QStringLiteral("Local attachment storage limit reached.");
const QString mismatch = QStringLiteral("Attachment content did not match the draft.");

// Hex SHA-256 of the bytes, the form the repository records in a DraftAttachment.
QString digestOf(const QByteArray &bytes) { return encoding::hexEncode(crypto::sha256(bytes)); }

// A record whose digest and size match `bytes` exactly, with a fixed valid name.
DraftAttachment recordFor(const QString &id, const QByteArray &bytes)
{
    return DraftAttachment(id, "file.bin", digestOf(bytes), bytes.size());
}

// File i is filled with the letter 'a' + i % 26, so files in one call differ, and file 0 is all
// 'a'.
QList<AttachmentFile> filesOf(int count, qsizetype size)
{
    QList<AttachmentFile> files;
    for (int i = 0; i < count; ++i)
        files.append({QStringLiteral("part %1.bin").arg(i), QByteArray(size, char('a' + i % 26))});
    return files;
}

class DraftAttachmentBlobsTest : public test::DraftsFixture {
protected:
    // Counts the changes open() delivers, so tests can check that attachment calls deliver none.
    void SetUp() override { countChanges(open()); }

    // A blob row written directly, as another process or an older app would.
    void storeRow(Database &db, const QString &id, const QByteArray &bytes, std::int64_t createdAtMs,
                  std::optional<std::int64_t> recordedSize = std::nullopt)
    {
        // recordedSize lets the size column differ from the real bytes; the seal names table, id
        // and column, so a value only opens in the row it was sealed for.
        db.run("INSERT INTO attachment_blobs VALUES (?1, ?2, ?3, ?4)", id, recordedSize.value_or(bytes.size()),
               sealer.seal("attachment_blobs", id, "data", encoding::base64Encode(bytes)), createdAtMs);
    }

    QStringList storedIds(Database &db)
    {
        QStringList ids;
        auto select = db.prepare("SELECT id FROM attachment_blobs ORDER BY id");
        while (select.step())
            ids << select.text(0);
        return ids;
    }

    SqliteDraftRepository &repo() { return *repository; }
};

TEST_F(DraftAttachmentBlobsTest, TenFilesOfTenMegabytesPassAndOneMoreFileOrByteDoesNot)
{
    // Ten files of 1 MiB hit both per-call limits, 10 files and 10 MiB, exactly.
    QList<AttachmentFile> files = filesOf(10, MiB);
    const QList<DraftAttachment> added = runTask(repo().addAttachments(files));
    ASSERT_EQ(added.size(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(added[i].name(), files[i].name);
        EXPECT_EQ(added[i].size(), MiB);
        EXPECT_EQ(added[i].sha256(), digestOf(files[i].bytes));
        // Each stored attachment gets a marker id, checked by isMarker.
        EXPECT_TRUE(isMarker(added[i].id()));
    }
    // The caller changing its buffer afterwards changes nothing stored.
    files[0].bytes[0] = 'X';
    EXPECT_EQ(runTask(repo().readAttachment(added[0])), QByteArray(MiB, 'a'));
    // Stored bytes do not depend on the caller's buffer, and usage counts all ten files.
    EXPECT_EQ(repo().attachmentUsage(), (AttachmentUsage{10, 10 * MiB}));

    QList<AttachmentFile> oneByteMore = filesOf(10, MiB);
    // Ten MiB plus one byte is refused with the same message as an eleventh file.
    oneByteMore.last().bytes.append('!');
    const struct {
        const char *what;
        QList<AttachmentFile> files;
        test::CaughtFailure expected;
    } refused[] = {
        {"eleven files", filesOf(11, 0), formatFailure(tooMany)},
        {"one byte more", oneByteMore, formatFailure(tooMany)},
        {"a 241-character name", {{QString(241, 'n'), "x"}}, formatFailure("Invalid draft attachment.")},
        {"a blank name", {{" \t", "x"}}, formatFailure("Invalid draft attachment.")},
        {"a name with a slash", {{"a/b", "x"}}, formatFailure("Invalid draft attachment.")},
        {"a valid file after a bad one", {{"ok", "x"}, {"", "y"}}, formatFailure("Invalid draft attachment.")},
    };
    for (const auto &c : refused)
        EXPECT_EQ(catchFailure([&] { runTask(repo().addAttachments(c.files)); }), c.expected) << c.what;
    // No refused call stored anything, and an empty file is accepted with size 0.
    EXPECT_EQ(repo().attachmentUsage(), (AttachmentUsage{10, 10 * MiB}));
    EXPECT_EQ(runTask(repo().addAttachment("empty.txt", QByteArray())).size(), 0);
    EXPECT_EQ(deliveredChanges(), 0);
}

TEST_F(DraftAttachmentBlobsTest, StorageLimitsHoldForAWholeCall)
{
    {
        Database db = inspect();
        // 999 rows written in one transaction with 32-character zero-padded hex ids, one file
        // short of the 1,000-file limit.
        Transaction transaction(db);
        for (int i = 0; i < 999; ++i)
            storeRow(db, QStringLiteral("%1").arg(i, 32, 16, QChar('0')), "x", 0);
        transaction.commit();
    }
    // Two more files would make 1,001, so the whole call is refused and the count stays at 999.
    EXPECT_EQ(catchFailure([&] { runTask(repo().addAttachments(filesOf(2, 1))); }), stateFailure(storageFull));
    EXPECT_EQ(repo().attachmentUsage().files, 999);
    const QByteArray bytes = "downloaded";
    const DraftAttachment downloaded = recordFor(QString(32, 'd'), bytes);
    // One import brings the count to exactly 1,000; a second new id would exceed it.
    EXPECT_EQ(catchFailure([&] { runTask(repo().importAttachment(downloaded, bytes)); }), test::noFailure());
    EXPECT_EQ(repo().attachmentUsage().files, 1'000);
    EXPECT_EQ(catchFailure([&] { runTask(repo().importAttachment(recordFor(QString(32, 'e'), bytes), bytes)); }),
              stateFailure(storageFull));
    // Already stored: an import needs no room.
    EXPECT_EQ(catchFailure([&] { runTask(repo().importAttachment(downloaded, bytes)); }), test::noFailure());
}

TEST_F(DraftAttachmentBlobsTest, TheByteLimitCountsRecordedSizes)
{
    {
        Database db = inspect();
        // The row claims 100 MiB minus 4 bytes though it holds one; the limit counts the claimed
        // size.
        storeRow(db, QString(32, '1'), "x", 0, 100 * MiB - 4);
    }
    // Five more bytes would pass 100 MiB, four reach it exactly and are accepted.
    EXPECT_EQ(catchFailure([&] { runTask(repo().addAttachment("a", "12345")); }), stateFailure(storageFull));
    EXPECT_EQ(catchFailure([&] { runTask(repo().addAttachment("a", "1234")); }), noFailure());
}

TEST_F(DraftAttachmentBlobsTest, ImportStoresOnlyBytesThatMatchTheRecord)
{
    const QByteArray bytes = "attachment bytes";
    const DraftAttachment attachment = recordFor(QString(32, 'a'), bytes);
    // Other bytes, or the right bytes plus one, do not match the record's digest and size and are
    // refused.
    EXPECT_EQ(catchFailure([&] { runTask(repo().importAttachment(attachment, "other bytes here")); }),
              stateFailure(mismatch));
    EXPECT_EQ(catchFailure([&] { runTask(repo().importAttachment(attachment, bytes + "!")); }), stateFailure(mismatch));
    // A record with an invalid name is refused as a format failure before anything is stored.
    EXPECT_EQ(catchFailure([&] { runTask(repo().importAttachment(DraftAttachment(attachment.id(), "a/b", attachment.sha256(), attachment.size()), bytes)); }),
              formatFailure("Invalid draft attachment."));
    EXPECT_EQ(repo().attachmentUsage(), AttachmentUsage{});

    // Importing the same record twice stores one file, with usage of one file and its size.
    runTask(repo().importAttachment(attachment, bytes));
    runTask(repo().importAttachment(attachment, bytes));
    EXPECT_EQ(repo().attachmentUsage(), (AttachmentUsage{1, bytes.size()}));
    EXPECT_TRUE(repo().hasAttachment(attachment));
    EXPECT_EQ(runTask(repo().readAttachment(attachment)), bytes);

    // Another file under the same id with another size: not replaced, and the
    // import says so instead of pretending it landed.
    const QByteArray longer = bytes + " and more";
    // Same id with another size: hasAttachment is false for this record, the import is refused,
    // and the stored bytes stay.
    const DraftAttachment sameId = recordFor(attachment.id(), longer);
    EXPECT_FALSE(repo().hasAttachment(sameId));
    EXPECT_EQ(catchFailure([&] { runTask(repo().importAttachment(sameId, longer)); }), stateFailure(mismatch));
    EXPECT_EQ(runTask(repo().readAttachment(attachment)), bytes);
    EXPECT_EQ(deliveredChanges(), 0);
}

TEST_F(DraftAttachmentBlobsTest, ReadRefusesMissingChangedAndMovedBlobs)
{
    const QByteArray bytes = "original";
    const DraftAttachment stored = runTask(repo().addAttachment("a.txt", bytes));
    // An id with no stored row asks for a download rather than failing as a mismatch.
    EXPECT_EQ(catchFailure([&] { runTask(repo().readAttachment(recordFor(QString(32, 'f'), bytes))); }),
              stateFailure("Attachment needs to be downloaded."));

    Database db = inspect();
    // Same length, other bytes, properly sealed: only the digest tells.
    db.run("UPDATE attachment_blobs SET data = ?1 WHERE id = ?2",
           sealer.seal("attachment_blobs", stored.id(), "data", encoding::base64Encode("ORIGINAL")), stored.id());
    // Bytes of the same length sealed correctly for this row are caught only by the digest check.
    EXPECT_EQ(catchFailure([&] { runTask(repo().readAttachment(stored)); }), stateFailure(mismatch));
    // Sealed text that is not base64.
    db.run("UPDATE attachment_blobs SET data = ?1 WHERE id = ?2",
           sealer.seal("attachment_blobs", stored.id(), "data", "not base64!"), stored.id());
    // Sealed text that does not decode as base64 also reports a mismatch.
    EXPECT_EQ(catchFailure([&] { runTask(repo().readAttachment(stored)); }), stateFailure(mismatch));
    // A value sealed for another row does not open here.
    db.run("UPDATE attachment_blobs SET data = ?1 WHERE id = ?2",
           sealer.seal("attachment_blobs", QString(32, '9'), "data", encoding::base64Encode(bytes)), stored.id());
    // A value sealed for another id fails authentication when opened, and that error is thrown as
    // is.
    EXPECT_THROW(runTask(repo().readAttachment(stored)), AuthenticationError);
}

class AttachmentCleanupTest : public DraftAttachmentBlobsTest {
protected:
    // `retained` holds ids that clean-up must keep even with no draft referring to them.
    AttachmentCleanup cleanup(const QSet<QString> &retained = {}) { return repo().cleanupUnusedAttachments(retained); }
};

TEST_F(AttachmentCleanupTest, RemovesExactlyTheOldBlobsNothingRefersTo)
{
    // Each blob's content is its name, so their sizes differ.
    const auto add = [&](const char *name) { return runTask(repo().addAttachment(name, QByteArray(name))); };
    const DraftAttachment inDraft = add("in draft");
    const DraftAttachment inOldSave = add("in an old save only");
    const DraftAttachment retained = add("retained by the settings store");
    const DraftAttachment inEdit = add("in a pending provider edit");
    const DraftAttachment orphan = add("orphan");
    const DraftAttachment inDeletedDraft = add("in a provider-deleted draft");

    // Saved with two attachments, then again with only one: the first save's
    // outbox row still names the other.
    const Draft first = runTask(repo().save(Draft("d1", std::nullopt, 0, clock.now(), {.attachments = {inDraft, inOldSave}})));
    runTask(repo().save(Draft("d1", std::nullopt, first.revision(), clock.now(), {.attachments = {inDraft}})));
    runTask(repo().save(Draft("d2", std::nullopt, 0, clock.now(), {.attachments = {inDeletedDraft}})));
    {
        Database db = inspect();
        // With d2's outbox rows gone, only the deleted provider route and the pending edit refer
        // to d2's blobs.
        db.exec("DELETE FROM outbox WHERE entity_id = 'd2'");
        const QString route = R"({"v":2,"id":"d2","sourceRevision":1,"target":"t","draftId":"x","writer":"w","clock":"c","revision":"r","deleted":true})";
        db.run("INSERT INTO provider_draft_routes VALUES ('d2', 1, ?1)",
               sealer.seal("provider_draft_routes", "d2", "payload", route));
        // The edit's attachments field holds the encoded list as a JSON string, so its quotes are
        // escaped.
        const QString edit = QString(R"({"route":{},"parents":[],"deleted":false,"draft":{"to":"","cc":"","bcc":"",)"
                                     R"("subject":"","body":"","updatedAt":"2025-03-01T09:30:05.120Z","attachments":"%1",)"
                                     R"("replyContext":"{}"}})")
                                 .arg(QString(DraftAttachment::encode({inEdit})).replace("\"", "\\\""));
        db.run("INSERT INTO provider_draft_edits VALUES ('d2', ?1, ?2)", std::int64_t(edit.toUtf8().size()),
               sealer.seal("provider_draft_edits", "d2", "payload", edit));
    }
    const AttachmentUsage before = repo().attachmentUsage();

    // After 23 hours no blob is old enough to remove; after 25 hours in all the orphan is removed.
    clock.advance(23h);
    EXPECT_EQ(cleanup({retained.id()}), AttachmentCleanup{});
    EXPECT_EQ(repo().attachmentUsage(), before);

    clock.advance(2h);
    EXPECT_EQ(cleanup({retained.id()}), (AttachmentCleanup{.bytes = orphan.size(), .files = 1}));
    for (const DraftAttachment &kept : {inDraft, inOldSave, retained, inEdit, inDeletedDraft})
        EXPECT_TRUE(repo().hasAttachment(kept)) << kept.name().toStdString();
    EXPECT_FALSE(repo().hasAttachment(orphan));

    // Without the retained id it goes too.
    EXPECT_EQ(cleanup(), (AttachmentCleanup{.bytes = retained.size(), .files = 1}));
    EXPECT_EQ(deliveredChanges(), 3); // the three saves; clean-ups add none
}

TEST_F(AttachmentCleanupTest, ARefusedReferenceScanDeletesNothing)
{
    const DraftAttachment orphan = runTask(repo().addAttachment("orphan", "x"));
    runTask(repo().save(Draft("d1", std::nullopt, 0, clock.now())));
    clock.advance(25h);

    // An upper-case id or a non-id in the retained set skips the whole run and deletes nothing.
    EXPECT_EQ(cleanup({orphan.id().toUpper()}), (AttachmentCleanup{.skipped = true}));
    EXPECT_EQ(cleanup({"not an id"}), (AttachmentCleanup{.skipped = true}));
    Database db = inspect();
    // Replaces the single outbox row's payload, sealed under its change id so it opens, then runs
    // clean-up.
    const auto withSnapshot = [&](const QString &snapshot) {
        const QString id = std::get<QString>(*db.scalar("SELECT change_id FROM outbox"));
        db.run("UPDATE outbox SET payload = ?1", sealer.seal("outbox", id, "payload", snapshot));
        return cleanup();
    };
    // An array, an unencoded list, a list entry with a numeric id, or text that is not JSON all
    // make the run skip.
    EXPECT_EQ(withSnapshot("[]"), (AttachmentCleanup{.skipped = true}));
    EXPECT_EQ(withSnapshot(R"({"attachments":[]})"), (AttachmentCleanup{.skipped = true}));
    EXPECT_EQ(withSnapshot(R"({"attachments":"[{\"id\":1}]"})"), (AttachmentCleanup{.skipped = true}));
    EXPECT_EQ(withSnapshot("not json"), (AttachmentCleanup{.skipped = true}));
    EXPECT_TRUE(repo().hasAttachment(orphan));

    // A snapshot without an attachment list (or a null one) names none.
    EXPECT_EQ(withSnapshot(R"({"attachments":null})"), (AttachmentCleanup{.bytes = 1, .files = 1}));
}

TEST_F(AttachmentCleanupTest, OneRunDeletesTheTwoHundredOldestWithTiesById)
{
    // Two days old, so every blob is past the age clean-up requires.
    const std::int64_t old = clock.now().addDays(-2).toMSecsSinceEpoch();
    // Blob i is created at old + (i + 1) / 2, so blobs 199 and 200 tie at the
    // 200th place; ids fall as i rises, so the tie goes to blob 200.
    const auto idOf = [](int i) { return QStringLiteral("%1").arg(1000 - i, 32, 16, QChar('0')); };
    // Sizes cycle 1 to 7 bytes, so the deleted byte count depends on which blobs go.
    const auto sizeOf = [](int i) { return i % 7 + 1; };
    {
        Database db = inspect();
        Transaction transaction(db);
        for (int i = 0; i < 300; ++i)
            storeRow(db, idOf(i), QByteArray(sizeOf(i), 'b'), old + (i + 1) / 2);
        transaction.commit();
    }
    // Blobs 0 to 198 are created at old + 0 to 99, and 199 and 200 tie at old + 100; the tie goes
    // to the lower id, blob 200, making 200 deletions.
    QStringList expectedLeft{idOf(199)};
    std::int64_t expectedBytes = sizeOf(200);
    for (int i = 0; i < 300; ++i) {
        if (i < 199)
            expectedBytes += sizeOf(i);
        else if (i > 200)
            expectedLeft << idOf(i);
    }
    EXPECT_EQ(cleanup(), (AttachmentCleanup{.bytes = expectedBytes, .files = 200}));
    Database db = inspect();
    // storedIds returns ids in sorted order, so the expected list is sorted to match.
    std::sort(expectedLeft.begin(), expectedLeft.end());
    EXPECT_EQ(storedIds(db), expectedLeft);
    // The next run removes the 100 that remain.
    EXPECT_EQ(cleanup().files, 100);
}

} // namespace
} // namespace veltrano
