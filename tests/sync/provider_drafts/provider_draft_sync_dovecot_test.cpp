// Whole sync passes of two devices on one real Dovecot account.

#include "sync_pass_fixture.h"
#include "support/recorded_diagnostics.h"
#include "mail/drafts/provider_draft_mime.h"
#include "mail/gateway/provider_draft_download.h"
#include "mail/imap/uid_removal.h"
#include "sync/provider_drafts/provider_draft_queue.h"

namespace veltrano {
namespace {

using gateway::test_support::outcomeOf;
using test::DovecotServer;
using test::DovecotSyncPass;
using test::passLimit;
using test::runTask;

TEST_F(DovecotSyncPass, TwoDevicesAdoptConflictResolveAndConverge)
{
    const QString draftId = adoptConflictResolveAndConverge();
    const ProviderDraftIndex index = readIndex();
    ASSERT_EQ(index.headsOf(draftId)->size(), 1);
    // Once the reviews are old enough, superseded history is gone: one
    // message remains.
    wallClock.shiftBy(std::chrono::days(32));
    settle();
    EXPECT_EQ(readIndex().records().size(), 1);
}

// The versions a review replaced stay recoverable on the server: pruning
// keeps them beside the combined revision for thirty days after the review
// reached the server, on both devices' passes, and then removes them.
TEST_F(DovecotSyncPass, VersionsAReviewReplacedStayOnTheServerForThirtyDays)
{
    const QSet<QString> reviewed = reviewAConflictOnB();
    ASSERT_EQ(reviewed.size(), 2);
    const QString onB = adoptedId("d1");
    const QString draftId = draftIdOf(a, "d1");
    EXPECT_EQ(bodyOf(a, "d1"), "B's version");

    const auto onServer = [&] {
        const ProviderDraftIndex index = readIndex();
        EXPECT_EQ(index.headsOf(draftId)->size(), 1);
        QSet<QString> markers;
        for (const ProviderDraftRevision &record : index.records())
            markers.insert(record.revision());
        return markers;
    };
    // The common ancestor went; both reviewed versions and the head stay.
    const QSet<QString> kept = onServer();
    EXPECT_EQ(kept.size(), 3);
    EXPECT_TRUE(kept.contains(reviewed));
    const ProviderDraftIndex index = readIndex();
    for (const QString &marker : reviewed) {
        const ProviderDraftCopy copy = index.copiesOf(marker)->front();
        const ProviderDraftRevision *record = nullptr;
        for (const ProviderDraftRevision &r : index.records())
            record = r.uid() == copy.uid ? &r : record;
        ASSERT_TRUE(record);
        const ProviderDraftUpload upload = runTask(a.gateway->imap(account(), [&](imap::ImapSession &session) {
            return gateway::ProviderDraftDownload::readCopy(session, copy, *record);
        }), passLimit);
        const QString body = ProviderDraftMime::restore(upload).draft.body();
        EXPECT_TRUE(body == "A's version" || body == "B's version") << body.toStdString();
    }

    wallClock.shiftBy(std::chrono::days(29));
    settle(1);
    EXPECT_EQ(onServer(), kept);
    wallClock.shiftBy(std::chrono::days(3));
    settle(1);
    EXPECT_EQ(onServer().size(), 1);
    EXPECT_EQ(bodyOf(a, "d1"), "B's version");
    EXPECT_EQ(bodyOf(b, onB), "B's version");
}

// Keeping what a review replaced costs no sign-ins: the arrival date of
// the review's record is asked once and remembered, so the passes of the
// thirty days that find nothing to remove open no session for it, and sign
// in as often as passes with nothing kept at all.
TEST_F(DovecotSyncPass, KeepingAReviewedVersionOpensNoSessionOfItsOwn)
{
    test::RecordedDiagnostics diagnostics;
    ASSERT_EQ(reviewAConflictOnB().size(), 2);
    const qsizetype kept = readIndex().records().size();
    ASSERT_EQ(kept, 3);
    const auto logins = [&] {
        const QList<QByteArray> events = diagnostics.lines();
        return int(std::count_if(events.begin(), events.end(), [](const QByteArray &event) {
            return event.contains("\"imap_login_success\"");
        }));
    };
    const auto looks = [&] { return commands("INTERNALDATE|BEFORE"); };
    // Sign-ins of three passes of A.
    const auto threePasses = [&] {
        const int before = logins();
        for (int n = 0; n < 3; ++n)
            pass(a);
        return logins() - before;
    };
    const int looked = looks();

    const int whileRecent = threePasses();
    wallClock.shiftBy(std::chrono::days(29));
    const int stillRecent = threePasses();
    EXPECT_EQ(readIndex().records().size(), kept);
    EXPECT_EQ(looks(), looked) << "a pass asked the arrival dates again";

    wallClock.shiftBy(std::chrono::days(3));
    settle(1);
    ASSERT_EQ(readIndex().records().size(), 1);
    const int nothingKept = threePasses();
    EXPECT_EQ(whileRecent, nothingKept);
    EXPECT_EQ(stillRecent, nothingKept);
}

// Choosing another device's deletion in a review: both devices settle on
// the deletion, the version it replaced stays on the server for thirty days
// without ever coming back as a live draft, and then goes.
TEST_F(DovecotSyncPass, AReviewThatChoseADeletionSettlesOnTheDeletion)
{
    save(a, "d1", "A wrote this");
    pass(a);
    pass(b);
    const QString onB = adoptedId("d1");
    const QString draftId = draftIdOf(a, "d1");
    a.completed.insert("d1");
    save(b, onB, "B's version");
    pass(a);
    ASSERT_EQ(pass(b).conflicts, 1);
    ProviderDraftSync sync(*b.drafts, *b.gateway, false);
    const ProviderConflictRecord conflict = runTask(sync.loadConflict(account(), draftId), passLimit);
    ASSERT_TRUE(conflict.route);
    ProviderDraftImport import(*b.drafts);
    const Draft merged = runTask(import.resolveProviderDraftKeepingLocal(
        conflict.route->id, conflict.route->sourceRevision, conflict.index, conflict.versions));
    runTask(b.drafts->deleteProviderDraft(onB, merged.revision()));
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(pass(b).conflicts, 0);
        EXPECT_EQ(pass(a).conflicts, 0);
    }
    EXPECT_FALSE(find(b, onB));
    const ProviderDraftIndex index = readIndex({draftId});
    ASSERT_TRUE(index.headsOf(draftId));
    ASSERT_EQ(index.headsOf(draftId)->size(), 1);
    EXPECT_TRUE(index.headsOf(draftId)->front().deleted());
    // A pass that does not read the history folder for it sees no live
    // version either.
    const ProviderDraftIndex untracked = readIndex();
    if (const QList<ProviderDraftRevision> *heads = untracked.headsOf(draftId)) {
        for (const ProviderDraftRevision &head : *heads)
            EXPECT_TRUE(head.deleted());
    }
    QString bVersion;
    for (const ProviderDraftContents &version : conflict.versions)
        bVersion = version.upload.isDeleted() ? bVersion : version.upload.revision();
    ASSERT_FALSE(bVersion.isEmpty());
    EXPECT_TRUE(untracked.copiesOf(bVersion));

    wallClock.shiftBy(std::chrono::days(32));
    settle(1);
    EXPECT_FALSE(readIndex().copiesOf(bVersion));
    EXPECT_FALSE(find(b, onB));
}

TEST_F(DovecotSyncPass, ADeletionWhileItsUploadIsStagedLeavesInTheSamePass)
{
    save(a, "d1", "first");
    pass(a);
    save(a, "d1", "second");
    ProviderDraftQueue queue(*a.drafts);
    ASSERT_TRUE(runTask(queue.prepareProviderEdit("d1", account()), passLimit));
    a.completed.insert("d1");
    pass(a);
    EXPECT_TRUE(a.drafts->pendingProviderEdits(account().draftMailbox(), 10).isEmpty());
    const QString draftId = draftIdOf(a, "d1");
    const ProviderDraftIndex index = readIndex({draftId});
    const QList<ProviderDraftRevision> *heads = index.headsOf(draftId);
    ASSERT_TRUE(heads);
    ASSERT_EQ(heads->size(), 1);
    EXPECT_TRUE(heads->front().deleted());
    pass(b);
    EXPECT_FALSE(find(b, adoptedId("d1")));
}

TEST_F(DovecotSyncPass, ATrackedRouteInAnotherFolderFailsBeforeAnyWrite)
{
    save(a, "d1", "first");
    pass(a);
    ProviderDraftLedger &ledger = a.drafts->providerLedger();
    ProviderDraftRoute moved = *ledger.readRoute("d1");
    moved.target = ProviderDraftTarget(moved.target.mailbox(), QStringLiteral("Archive"), 1);
    ledger.transaction([&] { ledger.writeRoute(moved); });
    save(a, "d2", "never enrolled");
    const int appends = commands("APPEND");
    EXPECT_EQ(test::catchFailure([&] { runTask(a.sync().synchronize(account()), passLimit); }),
              test::stateFailure("The provider Drafts destination changed. Saved routes were retained."));
    EXPECT_EQ(commands("APPEND"), appends);
    EXPECT_FALSE(a.drafts->hasProviderRoute("d2"));
}

TEST_F(DovecotSyncPass, AnAlteredCopyIsSetAsideWhileTheRestOfTheAccountSyncs)
{
    save(a, "d1", "Line one\nLine two");
    save(a, "d2", "other");
    pass(a);
    save(a, "d2", "other, edited"); // a superseded revision to prune
    pass(b);
    // B edits its copy of d1 locally while a copy of A's d1 revision that
    // another program changed (same markers, one byte changed) arrives.
    const QString onB = adoptedId("d1");
    save(b, onB, "B's unsent words");
    const QString d1 = draftIdOf(a, "d1");
    const ProviderDraftIndex before = readIndex();
    const ProviderDraftContents head = runTask(a.gateway->downloadProviderDraftHead(account(), before, d1), passLimit);
    QString altered = head.upload.message();
    altered[altered.lastIndexOf(QStringLiteral("Line"))] = u'l';
    append(altered.toUtf8());

    // A: only d1 is held, with its cause; d2's edit goes up and its old
    // revision is pruned.
    const ProviderDraftSyncResult onA = pass(a);
    EXPECT_EQ(onA.conflicts, 0);
    ASSERT_EQ(onA.stops.size(), 1);
    EXPECT_EQ(onA.stops.front().kind, ProviderDraftStop::Kind::setAside);
    EXPECT_EQ(onA.stops.front().draftId, d1);
    EXPECT_EQ(onA.stops.front().sentence, "Copies of this draft revision differ. Keep them for reconciliation.");
    EXPECT_FALSE(onA.stops.front().wayOut.isEmpty());
    ProviderDraftIndex index = readIndex();
    EXPECT_EQ(index.headsOf(d1)->size(), 1);
    EXPECT_EQ(index.copiesOf(index.headsOf(d1)->front().revision())->size(), 2);

    // B's own edit supersedes the changed copy: it syncs on, and the changed
    // copy, which is not what its markers claim, is never removed.
    EXPECT_TRUE(pass(b).stops.isEmpty());
    settle(2);
    for (const auto &[id, body] : {std::pair{"d1", "B's unsent words"}, {"d2", "other, edited"}}) {
        EXPECT_EQ(bodyOf(a, id), body);
        EXPECT_EQ(bodyOf(b, adoptedId(id)), body);
    }
    index = readIndex();
    EXPECT_EQ(index.records().size(), 3);
    EXPECT_TRUE(pass(a).stops.isEmpty());
}

// Another program replaced the draft's only copy with its own message under
// the same markers (its text edited, the original gone): the draft is set
// aside on both devices, saying that another program changed it.
TEST_F(DovecotSyncPass, ACopyAnotherProgramReplacedIsSetAsideAsChangedByIt)
{
    save(a, "d1", "Line one\nLine two");
    pass(a);
    const QString d1 = draftIdOf(a, "d1");
    const ProviderDraftIndex before = readIndex();
    const ProviderDraftContents head = runTask(a.gateway->downloadProviderDraftHead(account(), before, d1), passLimit);
    const quint32 original = quint32(before.copiesOf(head.upload.revision())->front().uid);
    QString replaced = head.upload.message();
    replaced[replaced.lastIndexOf(QStringLiteral("Line"))] = u'l';
    append(replaced.toUtf8());
    runTask(a.gateway->imap(account(), [&](imap::ImapSession &session) -> QCoro::Task<void> {
        auto selecting = session.select(QStringLiteral("Drafts"));
        co_await std::move(selecting);
        auto removing = imap::removeUids(session, imap::SequenceSet::single(original), imap::FlagEcho::silent);
        co_await std::move(removing);
    }), passLimit);
    ASSERT_EQ(readIndex().records().size(), 1);

    for (test::Device *device : {&b, &a}) {
        const ProviderDraftSyncResult result = pass(*device);
        EXPECT_EQ(result.conflicts, 0);
        ASSERT_EQ(result.stops.size(), 1);
        EXPECT_EQ(result.stops.front().kind, ProviderDraftStop::Kind::setAside);
        EXPECT_EQ(result.stops.front().draftId, d1);
        EXPECT_EQ(result.stops.front().sentence, "Another program changed a saved copy of this draft.");
    }
    EXPECT_FALSE(find(b, adoptedId("d1")));
    EXPECT_EQ(bodyOf(a, "d1"), "Line one\nLine two");
}

TEST_F(DovecotSyncPass, ARecreatedDraftsFolderTakesThePendingWorkAndWhatItLost)
{
    save(a, "d1", "one");
    save(a, "d2", "two");
    save(a, "d3", "three");
    pass(a);
    pass(b);
    // A pending edit, a staged upload and a draft at rest when the server
    // recreates the folder empty.
    save(a, "d1", "one, edited");
    save(a, "d3", "three, edited");
    ASSERT_TRUE(runTask(ProviderDraftQueue(*a.drafts).prepareProviderEdit("d3", account()), passLimit));
    const std::int64_t before = readIndex().target().uidValidity();
    recreateDrafts();
    ASSERT_NE(readIndex().target().uidValidity(), before);

    EXPECT_EQ(pass(a).conflicts, 0);
    EXPECT_EQ(pass(b).conflicts, 0);
    for (const auto &[id, body] : {std::pair{"d1", "one, edited"}, {"d2", "two"}, {"d3", "three, edited"}}) {
        EXPECT_EQ(bodyOf(a, id), body);
        EXPECT_EQ(bodyOf(b, adoptedId(id)), body);
    }
    // Both devices work on in the new folder.
    save(b, adoptedId("d2"), "two, from B");
    settle(2);
    EXPECT_EQ(bodyOf(a, "d2"), "two, from B");
    EXPECT_TRUE(a.drafts->pendingProviderEdits(account().draftMailbox(), 10).isEmpty());
    EXPECT_TRUE(b.drafts->pendingProviderEdits(account().draftMailbox(), 10).isEmpty());
    EXPECT_EQ(readIndex().heads().size(), 3);
}

TEST_F(DovecotSyncPass, AtTheLiveDraftLimitOnlyTheNewDraftWaits)
{
    save(a, "d1", "one");
    pass(a);
    pass(b);
    // A already syncs 99 drafts of another account: 100 in all.
    const DraftMailbox other(QStringLiteral("mail.other.example"), 993, false, QStringLiteral("carol"));
    const ProviderDraftTarget elsewhere(other, QStringLiteral("Drafts"), 1);
    for (int n = 0; n < 99; ++n) {
        const QString id = QStringLiteral("other-%1").arg(n);
        runTask(a.drafts->save(Draft(id, other, 0, QDateTime(), {.body = "elsewhere"})));
        runTask(a.drafts->enrollProviderDraft(id, 1, elsewhere));
        // Uploaded long ago: only the route stays.
        a.drafts->providerLedger().database().run(QStringLiteral("DELETE FROM provider_draft_edits WHERE id = ?1"), id);
    }
    save(a, "d2", "new on A");
    save(b, adoptedId("d1"), "one, edited on B");
    pass(b);

    // A takes B's edit in and prunes; only d2 waits, with its cause.
    const ProviderDraftSyncResult held = pass(a);
    ASSERT_EQ(held.stops.size(), 1);
    EXPECT_EQ(held.stops.front().kind, ProviderDraftStop::Kind::limitReached);
    EXPECT_EQ(held.stops.front().draftId, "d2");
    EXPECT_EQ(held.stops.front().sentence, "Active provider draft limit reached.");
    EXPECT_EQ(bodyOf(a, "d1"), "one, edited on B");
    EXPECT_FALSE(a.drafts->hasProviderRoute("d2"));
    EXPECT_EQ(readIndex().records().size(), 1);

    // One draft of the other account is deleted: d2 joins.
    runTask(a.drafts->deleteProviderDraft(QStringLiteral("other-0"), 1));
    EXPECT_TRUE(pass(a).stops.isEmpty());
    pass(b);
    EXPECT_EQ(bodyOf(b, adoptedId("d2")), "new on A");
    EXPECT_EQ(bodyOf(b, adoptedId("d1")), "one, edited on B");
}

TEST_F(DovecotSyncPass, WithoutEnrolmentNothingLocalJoins)
{
    save(a, "d1", "local only");
    const ProviderDraftSyncResult result = pass(a, false);
    EXPECT_EQ(result.conflicts, 0);
    EXPECT_FALSE(a.drafts->hasProviderRoute("d1"));
    EXPECT_EQ(commands("APPEND"), 0);
}

// Dovecot's capabilities less UIDPLUS: no UID EXPUNGE, no APPENDUID.
class DovecotWithoutUidplus : public DovecotSyncPass {
protected:
    DovecotServer::Options serverOptions() const override
    {
        DovecotServer::Options o;
        o.imapCapability = "IMAP4rev1 SASL-IR LITERAL+ ID ENABLE IDLE NAMESPACE CHILDREN SPECIAL-USE UNSELECT MOVE";
        return o;
    }
    // Another client's message in Drafts, marked for removal or not.
    void markForeign(bool deleted)
    {
        runTask(a.gateway->imap(account(), [&](imap::ImapSession &session) -> QCoro::Task<void> {
            EXPECT_FALSE(session.hasCapability(u"UIDPLUS"));
            auto selecting = session.select(QStringLiteral("Drafts"));
            co_await std::move(selecting);
            imap::SearchCriteria criteria;
            criteria.header("Subject", QStringLiteral("Someone else's"));
            auto searching = session.search(criteria, true);
            const imap::SearchResult found = co_await std::move(searching);
            imap::StoreRequest request;
            request.mode = deleted ? imap::StoreRequest::Mode::Add : imap::StoreRequest::Mode::Remove;
            request.flags = QStringList{QStringLiteral("\\Deleted")};
            auto storing = session.store(imap::SequenceSet::fromNumbers(found.numbers), request, true);
            co_await std::move(storing);
        }), passLimit);
    }
    // Messages of Drafts: the other client's marked ones, or all that are not
    // this system's drafts (no draft marker header).
    int foreignMessages(bool markedOnly)
    {
        int count = 0;
        runTask(a.gateway->imap(account(), [&](imap::ImapSession &session) -> QCoro::Task<void> {
            auto selecting = session.select(QStringLiteral("Drafts"));
            co_await std::move(selecting);
            imap::SearchCriteria criteria;
            if (markedOnly)
                criteria.deleted();
            else
                criteria.all();
            auto searching = session.search(criteria, true);
            const imap::SearchResult found = co_await std::move(searching);
            count = int(found.numbers.size());
        }), passLimit);
        return markedOnly ? count : count - int(readIndex().records().size());
    }
};

// Another client's message marked \Deleted sits in Drafts: a plain EXPUNGE
// would take it too, so superseded history moves to the Trash instead and
// only that message is left beside the current drafts. Once it is no longer
// marked, history is expunged again.
TEST_F(DovecotWithoutUidplus, SupersededHistoryIsPrunedAndAnotherClientsMarkedMessagesStay)
{
    append(test::testMessage(QStringLiteral("Someone else's")), {});
    markForeign(true);
    save(a, "d1", "one");
    save(a, "d2", "two");
    pass(a);
    pass(b);
    save(a, "d1", "one, edited");
    save(b, adoptedId("d2"), "two, edited on B");
    settle(2);
    EXPECT_EQ(commands("EXPUNGE"), 0) << "no EXPUNGE may take the other client's message";
    EXPECT_GT(commands("^UID MOVE"), 0);
    EXPECT_EQ(readIndex().records().size(), 2);
    EXPECT_EQ(foreignMessages(true), 1);
    EXPECT_EQ(foreignMessages(false), 1) << "only the other client's message is left beside the drafts";

    markForeign(false);
    save(a, "d1", "one, edited again");
    settle(2);
    EXPECT_EQ(readIndex().records().size(), 2);
    EXPECT_EQ(commands("UID EXPUNGE"), 0);
    EXPECT_GT(commands("^EXPUNGE"), 0);
    for (const auto &[id, body] : {std::pair{"d1", "one, edited again"}, {"d2", "two, edited on B"}}) {
        EXPECT_EQ(bodyOf(a, id), body);
        EXPECT_EQ(bodyOf(b, adoptedId(id)), body);
    }
    EXPECT_EQ(foreignMessages(false), 1) << "the other client's message is still there";
}

} // namespace
} // namespace veltrano
