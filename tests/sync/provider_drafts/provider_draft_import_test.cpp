// Two devices on real drafts databases: device A saves and stages provider
// uploads, device B takes them in through the history index, as the sync
// pass hands them over after reading the Drafts folder.

#include "provider_import_fixture.h"
#include "core/crypto.h"
#include "core/encoding.h"
#include "domain/draft_changed.h"
#include "mail/drafts/provider_draft_mime.h"
#include "sync/provider_drafts/provider_draft_import.h"
#include "sync/provider_drafts/provider_draft_queue.h"
#include "sync/provider_drafts/provider_draft_recovery.h"

namespace veltrano {
namespace {

using test::catchFailure;
using test::formatFailure;
using test::noFailure;
using test::runTask;
using test::stateFailure;

using test::ProviderImport;
using test::refusedAsChanged;

TEST_F(ProviderImport, DeviceBAdoptsTheDraftOfDeviceAThenItsNewerVersionThenItsDeletion)
{
    const ProviderDraftUpload first = saveOnA("d1", "first words");
    const Draft adopted = adoptOnB(first);
    const QString localId = ProviderDraftImport::adoptedLocalId(mailbox, first.draftId());
    EXPECT_EQ(localId.size(), 41);
    EXPECT_EQ(adopted.id(), localId);
    EXPECT_EQ(adopted.revision(), 1);
    EXPECT_EQ(adopted.body(), "first words");
    EXPECT_EQ(adopted.mailbox(), mailbox);
    const ProviderDraftRoute route = *b().providerLedger().readRoute(localId);
    EXPECT_EQ(route.revision, first.revision());
    EXPECT_EQ(route.clock.encode(), first.clock()->encode());
    EXPECT_EQ(route.target.encode(), target.encode());
    EXPECT_NE(route.writer, a().providerLedger().readRoute("d1")->writer);
    EXPECT_EQ(deliveredB(), 1);

    // Seen again: the fingerprint alone confirms it, nothing is written.
    EXPECT_EQ(adoptOnB(first).revision(), 1);
    EXPECT_EQ(deliveredB(), 1);

    const ProviderDraftUpload second = saveOnA("d1", "second words");
    const Draft newer = adoptOnB(second);
    EXPECT_EQ(newer.revision(), 2);
    EXPECT_EQ(newer.body(), "second words");
    EXPECT_EQ(b().providerLedger().readRoute(localId)->writer, route.writer);
    // An older version changes nothing.
    uploads.removeLast();
    EXPECT_EQ(adoptOnB(first).body(), "second words");
    uploads.append(second);
    EXPECT_EQ(deliveredB(), 2);

    runTask(a().deleteProviderDraft("d1", 2));
    const ProviderDraftUpload deletion = stage("d1");
    ASSERT_TRUE(deletion.isDeleted());
    EXPECT_EQ(catchFailure([&] { adoptOnB(deletion); }),
              stateFailure("Choose an unambiguous verified provider draft."));
    EXPECT_TRUE(adoptDeletionOnB(deletion));
    EXPECT_FALSE(runTask(b().findById(localId)));
    EXPECT_TRUE(b().providerLedger().readRoute(localId)->deleted);
    EXPECT_EQ(deliveredB(), 3);
    // The same deletion again is confirmed by its fingerprint.
    EXPECT_FALSE(adoptDeletionOnB(deletion));
    EXPECT_EQ(deliveredB(), 3);
}

TEST_F(ProviderImport, AnEqualVersionIsConfirmedByItsReceiptThenByTheFingerprintAlone)
{
    const ProviderDraftUpload own = saveOnA("d1", "mine");
    ASSERT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM provider_draft_receipts")), 1);
    ProviderDraftImport import(a());
    const ProviderDraftContents contents = ProviderDraftMime::restore(own);
    EXPECT_EQ(runTask(import.adoptProviderDraft(index(), contents)).revision(), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM provider_draft_receipts")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM provider_draft_imports")), 1);
    EXPECT_EQ(runTask(import.adoptProviderDraft(index(), contents)).body(), "mine");

    const ProviderDraftContents other = ProviderDraftMime::restore(sameMarkersOtherBody(own));
    EXPECT_EQ(catchFailure([&] { runTask(import.adoptProviderDraft(index(), other)); }),
              stateFailure("Equal provider context has different content."));

    // A damaged fingerprint row is reported, not read as unknown.
    {
        Database db = inspect();
        db.run(QStringLiteral("UPDATE provider_draft_imports SET payload = ?1"),
               sealer.seal("provider_draft_imports", "d1", "payload", R"({"revision":"x","sha256":"ABC"})"));
    }
    EXPECT_EQ(catchFailure([&] { runTask(import.adoptProviderDraft(index(), contents)); }),
              formatFailure("Invalid imported draft fingerprint."));
}

TEST_F(ProviderImport, OnlyTheOneVerifiedHeadIsTaken)
{
    const ProviderDraftUpload first = saveOnA("d1", "first");
    const ProviderDraftUpload second = saveOnA("d1", "second");
    const ProviderDraftContents head = ProviderDraftMime::restore(second);
    const ProviderDraftTarget elsewhere{DraftMailbox::decode(mailbox.encode()), QStringLiteral("Drafts"), 8};
    ClientAccount::Fields bobFields = imap.fields();
    bobFields.username = "bob";
    const ProviderDraftTarget bobs{ClientAccount(bobFields).draftMailbox(), QStringLiteral("Drafts"), 7};

    const QString refused = QStringLiteral("Choose an unambiguous verified provider draft.");
    ProviderDraftImport import(b());
    // Not the head: the first version under a history that moved on.
    EXPECT_EQ(catchFailure([&] { runTask(import.adoptProviderDraft(index(), ProviderDraftMime::restore(first))); }),
              stateFailure(refused));
    // Another mailbox's index.
    EXPECT_EQ(catchFailure([&] { runTask(import.adoptProviderDraft(index(bobs), head)); }), stateFailure(refused));
    // Two concurrent heads.
    {
        QList<ProviderDraftRevision> revisions;
        const DraftClock concurrent = DraftClock::advance(QString(32, u'f'), 0, {*first.clock()});
        revisions << ProviderDraftRevision(1, first.draftId(), first.revision(), {}, first.clock(), false)
                  << ProviderDraftRevision(2, second.draftId(), second.revision(), second.parents(), second.clock(),
                                           false)
                  << ProviderDraftRevision(3, first.draftId(), QString(32, u'e'), {first.revision()}, concurrent,
                                           false);
        EXPECT_EQ(catchFailure([&] { runTask(import.adoptProviderDraft(ProviderDraftIndex(target, revisions), head)); }),
                  stateFailure(refused));
    }
    // The index saw another clock for the same marker.
    {
        QList<ProviderDraftRevision> revisions;
        const DraftClock other = DraftClock::advance(QString(32, u'f'), 0, {*first.clock()});
        revisions << ProviderDraftRevision(1, first.draftId(), first.revision(), {}, first.clock(), false)
                  << ProviderDraftRevision(2, second.draftId(), second.revision(), second.parents(), other, false);
        EXPECT_EQ(catchFailure([&] { runTask(import.adoptProviderDraft(ProviderDraftIndex(target, revisions), head)); }),
                  stateFailure(refused));
    }
    EXPECT_EQ(catchFailure([&] { runTask(import.adoptProviderDeletion(index(), head)); }),
              stateFailure("Choose an unambiguous verified deletion."));
    EXPECT_EQ(countB("SELECT COUNT(*) FROM drafts"), 0);
    // A routed draft whose route points at an older folder generation.
    adoptOnB(second);
    EXPECT_EQ(catchFailure([&] { runTask(import.adoptProviderDraft(index(elsewhere), head)); }),
              stateFailure("Provider destination or local history changed."));
}

TEST_F(ProviderImport, CompetingAndPendingLocalWorkIsAConflict)
{
    const ProviderDraftUpload first = saveOnA("d1", "first");
    const QString localId = adoptOnB(first).id();
    // B edits the adopted draft: its clock now has B's writer too.
    runTask(b().save(Draft(localId, mailbox, 1, QDateTime(), {.body = "edited on B"})));
    const ProviderDraftUpload second = saveOnA("d1", "second on A");
    EXPECT_TRUE(refusedAsChanged([&] { adoptOnB(second); }, "The local and provider drafts have competing edits."));

    const ProviderDraftUpload other = saveOnA("d2", "other");
    const QString otherId = adoptOnB(other).id();
    runTask(b().save(Draft(otherId, mailbox, 1, QDateTime(), {.body = "pending on B"})));
    // B's pending edit and A's deletion both build on A's first version.
    runTask(a().deleteProviderDraft("d2", 1));
    const ProviderDraftUpload deletion = stage("d2");
    EXPECT_TRUE(refusedAsChanged([&] { adoptDeletionOnB(deletion); },
                                 "The local and provider drafts have competing changes."));
    EXPECT_EQ(runTask(b().findById(otherId))->body(), "pending on B");
}

TEST_F(ProviderImport, ADeletionOfADraftNeverHadIsIgnoredAndTakenIdsAndAttachmentsAreRefused)
{
    saveOnA("gone", "short lived");
    runTask(a().deleteProviderDraft("gone", 1));
    const ProviderDraftUpload deletion = stage("gone");
    EXPECT_FALSE(adoptDeletionOnB(deletion));
    EXPECT_EQ(countB("SELECT COUNT(*) FROM drafts"), 0);
    EXPECT_EQ(deliveredB(), 0);

    const DraftAttachment file = runTask(a().addAttachment("notes.txt", "provider bytes"));
    const ProviderDraftUpload withFile = saveOnA("d1", "with a file", {file});
    const QString localId = ProviderDraftImport::adoptedLocalId(mailbox, withFile.draftId());
    // Device B holds a local draft under the adopted id already.
    runTask(b().save(Draft(localId, mailbox, 0, QDateTime(), {.body = "local"})));
    EXPECT_EQ(catchFailure([&] { adoptOnB(withFile); }),
              stateFailure("The provider draft ID is already used locally."));

    // B holds other bytes of the same length under the file's attachment id.
    {
        Database db(_dirB.filePath(QStringLiteral("veltrano.db")));
        db.run(QStringLiteral("INSERT INTO attachment_blobs(id, bytes, data, created_at) VALUES (?1, ?2, ?3, 0)"),
               file.id(), file.size(),
               sealer.seal("attachment_blobs", file.id(), "data", QString::fromLatin1(QByteArray("other  bytes!!").toBase64())));
    }
    const ProviderDraftUpload again = saveOnA("d3", "same file", {file});
    EXPECT_EQ(catchFailure([&] { adoptOnB(again); }), stateFailure("An attachment ID has different local content."));
    EXPECT_EQ(countB("SELECT COUNT(*) FROM provider_draft_routes"), 0);
    EXPECT_EQ(countB("SELECT COUNT(*) FROM drafts"), 1);
}

TEST_F(ProviderImport, OneImportFindsRoutesWrittenAfterItsFirstAdoption)
{
    const ProviderDraftUpload first = saveOnA("d1", "first words");
    const ProviderDraftContents contents = ProviderDraftMime::restore(first);
    ProviderDraftImport import(b());
    runTask(import.adoptProviderDraft(index(), contents));
    // B's own draft "d1" joins under the same provider draft id, so two
    // routes claim that id now; the same import must see the second one.
    runTask(b().save(Draft("d1", mailbox, 0, QDateTime(), {.body = "B's own"})));
    runTask(b().enrollProviderDraft("d1", 1, target));
    EXPECT_EQ(catchFailure([&] { runTask(import.adoptProviderDraft(index(), contents)); }),
              stateFailure("Duplicate local provider routes."));
    EXPECT_EQ(runTask(b().findById("d1"))->body(), "B's own");
}

// ---- Drafts-folder recovery ----

class ProviderRecovery : public ProviderImport {
protected:
    const ProviderDraftTarget recreated{mailbox, QStringLiteral("Drafts"), 99};
    int recover(const ProviderDraftIndex &at) { return recoverProviderDraftTargets(a(), recreated, at); }
    // Device A sees its own uploads in the folder: the receipts go.
    void confirmOnA()
    {
        for (const ProviderDraftUpload &upload : uploads)
            runTask(ProviderDraftImport(a()).adoptProviderDraft(index(), ProviderDraftMime::restore(upload)));
    }
    QString targetOf(const QString &id) { return a().providerLedger().readRoute(id)->target.folder() +
                                                 QString::number(a().providerLedger().readRoute(id)->target.uidValidity()); }
};

TEST_F(ProviderRecovery, RoutesProvenByTheNewFolderMoveTogetherOnce)
{
    saveOnA("d1", "one");
    saveOnA("d2", "two");
    confirmOnA();
    (void)deliveredChanges();
    countChanges(a());
    EXPECT_EQ(catchFailure([&] { recoverProviderDraftTargets(a(), recreated, index()); }),
              stateFailure("Use a complete index for the new Drafts folder."));
    EXPECT_EQ(recover(index(recreated)), 2);
    EXPECT_EQ(targetOf("d1"), "Drafts99");
    EXPECT_EQ(targetOf("d2"), "Drafts99");
    EXPECT_EQ(deliveredChanges(), 1);
    EXPECT_EQ(recover(index(recreated)), 0);
    EXPECT_EQ(deliveredChanges(), 1);
}

TEST_F(ProviderRecovery, AnyDoubtRefusesTheWholeRecovery)
{
    const ProviderDraftUpload one = saveOnA("d1", "one");
    saveOnA("d2", "two");
    confirmOnA();
    const QList<ProviderDraftUpload> saved = uploads;

    // One route in another folder of the same mailbox.
    {
        ProviderDraftRoute moved = *a().providerLedger().readRoute("d2");
        moved.target = ProviderDraftTarget(mailbox, QStringLiteral("Old Drafts"), 7);
        a().providerLedger().transaction([&] { a().providerLedger().writeRoute(moved); });
        EXPECT_EQ(catchFailure([&] { recover(index(recreated)); }),
                  stateFailure("The provider Drafts destination changed. Saved routes were retained."));
        EXPECT_EQ(targetOf("d1"), "Drafts7");
        moved.target = target;
        a().providerLedger().transaction([&] { a().providerLedger().writeRoute(moved); });
    }
    // The saved revision is there with another deletion state.
    uploads = saved;
    uploads.last() = ProviderDraftUpload::deleted(saved.last());
    EXPECT_EQ(catchFailure([&] { recover(index(recreated)); }),
              stateFailure("The recovered draft history does not match."));
    EXPECT_EQ(targetOf("d1"), "Drafts7");
    EXPECT_FALSE(a().providerLedger().editRow("d2"));
}

// What the new folder lacks, and what was still on its way to the old one,
// moves with the routes and goes up to the new folder.
TEST_F(ProviderRecovery, WorkTheNewFolderLacksIsCarriedOver)
{
    const ProviderDraftUpload one = saveOnA("d1", "one");
    saveOnA("d2", "two");
    saveOnA("d3", "three");
    saveOnA("d4", "four");
    confirmOnA();
    const ProviderDraftRoute lost = *a().providerLedger().readRoute("d2");
    // d3: a pending edit; d4: a staged upload; d2: missing from the new folder.
    runTask(a().save(Draft("d3", mailbox, 1, QDateTime(), {.body = "three, edited"})));
    runTask(a().save(Draft("d4", mailbox, 1, QDateTime(), {.body = "four, edited"})));
    ASSERT_TRUE(runTask(ProviderDraftQueue(a()).prepareProviderEdit("d4", imap)));
    uploads = {one, uploads[2], uploads[3]};

    EXPECT_EQ(recover(index(recreated)), 4);
    for (const char *id : {"d1", "d2", "d3", "d4"})
        EXPECT_EQ(targetOf(id), "Drafts99") << id;
    // d2 goes up again as its next revision, with its content unchanged.
    const ProviderDraftRoute carried = *a().providerLedger().readRoute("d2");
    EXPECT_NE(carried.revision, lost.revision);
    EXPECT_EQ(carried.clock.compare(lost.clock), DraftClockOrder::after);
    EXPECT_EQ(carried.sourceRevision, lost.sourceRevision);
    QStringList pending;
    for (const ProviderEditRecord &edit : a().pendingProviderEdits(mailbox, 10)) {
        pending << edit.draft.id() + ":" + edit.draft.body();
        EXPECT_EQ(edit.target.encode(), recreated.encode());
    }
    EXPECT_EQ(pending, (QStringList{"d3:three, edited", "d2:two"}));
    EXPECT_EQ(a().pendingProviderEdits(mailbox, 10).last().parents, QStringList{lost.revision});
    const QList<StagedProviderUpload> staged = ProviderDraftQueue(a()).pendingProviderUploads(mailbox);
    ASSERT_EQ(staged.size(), 1);
    EXPECT_EQ(staged.front().target.encode(), recreated.encode());
    // Staging and uploading go on against the new folder.
    stage("d2");
    stage("d3");
    ProviderDraftQueue queue(a());
    runTask(queue.runProviderUpload(staged.front().upload.revision(), imap,
                                    [](ClientAccount, ProviderDraftTarget to,
                                       ProviderDraftUpload) -> QCoro::Task<ProviderDraftReceipt> {
                                        co_return ProviderDraftReceipt{to, {90}};
                                    }));
    EXPECT_TRUE(a().pendingProviderEdits(mailbox, 10).isEmpty());
    EXPECT_EQ(recover(index(recreated)), 0);
}

TEST_F(ProviderRecovery, AMissingSavedVersionIsReplacedOnlyByNewerHeads)
{
    saveOnA("d1", "one");
    confirmOnA();
    // Another device moved the history on: the new folder holds a newer head
    // whose parent is our saved revision; without that parent in the folder
    // it cannot be proven, so the newer head's clock decides.
    const ProviderDraftUpload saved = uploads.front();
    const DraftClock newer = DraftClock::advance(QString(32, u'c'), 0, {*saved.clock()});
    const QString newerMarker(32, u'b');
    const ProviderDraftIndex moved(
        recreated, {ProviderDraftRevision(1, saved.draftId(), newerMarker, {saved.revision()}, newer, false)});
    EXPECT_EQ(recover(moved), 1);

    // Equal clock under another marker is not newer: the saved version goes
    // up again as the draft's next revision, which supersedes both.
    saveOnA("d2", "two");
    const ProviderDraftUpload two = uploads.last();
    uploads = {two};
    confirmOnA();
    const ProviderDraftIndex equal(recreated, {ProviderDraftRevision(1, two.draftId(), newerMarker, {}, two.clock(), false),
                                               ProviderDraftRevision(2, saved.draftId(), QString(32, u'a'), {}, newer, false)});
    EXPECT_EQ(recover(equal), 1);
    const QList<ProviderEditRecord> pending = a().pendingProviderEdits(mailbox, 10);
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending.front().draft.body(), "two");
    EXPECT_EQ(pending.front().clock.compare(*two.clock()), DraftClockOrder::after);
}

} // namespace
} // namespace veltrano
