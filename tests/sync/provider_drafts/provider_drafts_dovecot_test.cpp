// Drafts on every device against one real Dovecot account: two devices (two
// data folders, two drafts databases) that share their drafts only through
// the Drafts folder, reading the index, downloading heads, adopting
// versions and deletions, recovering a recreated Drafts folder and pruning.

#include "../../data/drafts/drafts_fixture.h"
#include "../../mail/gateway/gateway_test_support.h"
#include "mail/drafts/provider_draft_mime.h"
#include "mail/gateway/mail_gateway.h"
#include "support/dovecot_server.h"
#include "support/recorded_diagnostics.h"
#include "support/test_certificates.h"
#include "support/required_rig.h"
#include "sync/provider_drafts/provider_draft_import.h"
#include "sync/provider_drafts/provider_draft_queue.h"
#include "sync/provider_drafts/provider_draft_recovery.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace veltrano {
namespace {

using gateway::MailGateway;
using gateway::test_support::Outcome;
using gateway::test_support::outcomeOf;
using gateway::test_support::passwordAccount;
using test::DovecotServer;
using test::runTask;

// The expected result of a refused gateway call: a MailFailure carrying the given sentence and
// false as its last field, so tests compare whole outcomes rather than only the sentence.
Outcome refused(const char *sentence) { return {QStringLiteral("MailFailure"), QString::fromUtf8(sentence), false}; }

// Two devices that share drafts only through one Dovecot account. The fixture's repository is
// device A and deviceB is a second database in its own directory. Each device has its own gateway,
// and the server logs commands so tests can count them.
class DovecotDrafts : public test::DraftsFixture {
protected:
    void SetUp() override
    {
        // Every test here talks to a real Dovecot process, so the rig requirement is checked
        // before any server or gateway is built.
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");
        ASSERT_TRUE(_diagnostics.isValid());
        DovecotServer::Options o;
        // Command logging is what commands() reads. Without it, every count there would stay at
        // zero.
        o.logCommands = true;
        server = std::make_unique<DovecotServer>(o);
        gatewayA = std::make_unique<MailGateway>(gateway::AccountResolver{}, gatewayOptions());
        gatewayB = std::make_unique<MailGateway>(gateway::AccountResolver{}, gatewayOptions());
        open();
        // B's database lives in _dirB but uses the same cipher and clock as A. Nothing else is
        // shared between the two devices besides the server.
        deviceB = std::make_unique<SqliteDraftRepository>(_dirB.filePath(QStringLiteral("veltrano.db")), cipher, clock);
        // The Drafts target is inspected once, through A. Enrolment and every index read use it,
        // so a test that recreates the folder must emplace a fresh one, as the route recovery test
        // does.
        target.emplace(runTask(gatewayA->inspectProviderDraftTarget(account())));
    }
    gateway::MailGatewayOptions gatewayOptions()
    {
        gateway::MailGatewayOptions o;
        o.tls = test::TestCertificates::instance().clientConfiguration();
        // Each step may wait ten seconds and a whole operation twenty. Calls that need longer pass
        // their own limit to runTask.
        o.stepTimeout = std::chrono::seconds(10);
        o.operationLimit = std::chrono::seconds(20);
        return o;
    }
    ClientAccount account() const { return passwordAccount(server->host(), server->implicitTlsPort()); }
    SqliteDraftRepository &a() { return *repository; }
    SqliteDraftRepository &b() { return *deviceB; }

    // Device A saves the draft and uploads its pending revision.
    ProviderDraftUpload saveOnA(const QString &id, const QString &body)
    {
        // A stored draft is saved on top of its current revision; a new id starts from revision 0.
        const std::optional<Draft> stored = runTask(a().findById(id));
        runTask(a().save(Draft(id, account().draftMailbox(), stored ? stored->revision() : 0, QDateTime(),
                               {.to = "bob@example.org", .subject = "Plans", .body = body})));
        // Only the first save of an id enrols it against the target; later saves just leave a
        // pending edit for uploadOnA.
        if (!a().hasProviderRoute(id))
            runTask(a().enrollProviderDraft(id, 1, *target));
        return uploadOnA(id);
    }
    ProviderDraftUpload uploadOnA(const QString &id)
    {
        ProviderDraftQueue queue(a());
        // prepareProviderEdit is dereferenced unchecked, so callers must have a pending edit or
        // deletion for the id.
        const ProviderDraftUpload upload = *runTask(queue.prepareProviderEdit(id, account()));
        runTask(queue.runProviderUpload(upload.revision(), account(), *gatewayA), std::chrono::seconds(30));
        return upload;
    }
    // tracked lists draft ids whose records are also looked up outside Drafts, in the history
    // folder. With the default empty list, only Drafts is read.
    ProviderDraftIndex readIndex(MailGateway &through, QStringList tracked = {})
    {
        return runTask(through.readProviderDraftIndex(account(), *target, tracked), std::chrono::seconds(30));
    }
    ProviderDraftContents download(const ProviderDraftIndex &index, const QString &draftId)
    {
        // Downloads always go through B's gateway, even when the test is acting on A's behalf.
        return runTask(gatewayB->downloadProviderDraftHead(account(), index, draftId), std::chrono::seconds(30));
    }
    void append(const QString &folder, const QByteArray &message)
    {
        runTask(gatewayA->imap(account(), [&](imap::ImapSession &session) -> QCoro::Task<void> {
            // Raw appends bypass the queue and the markers' bookkeeping. Tests use them to plant
            // altered, duplicated or foreign copies, always flagged \Draft.
            auto appending = session.append(folder, message, {QStringLiteral("\\Draft")});
            co_await std::move(appending);
        }), std::chrono::seconds(60));
    }
    int commands(const char *pattern) const
    {
        // The pattern is a regular expression searched anywhere in each logged command. For
        // example, "^EXPUNGE" excludes "UID EXPUNGE", while "APPEND" matches every append.
        return int(server->commandsSeen().filter(QRegularExpression(QString::fromUtf8(pattern))).size());
    }

    test::RecordedDiagnostics _diagnostics;
    std::unique_ptr<DovecotServer> server;
    std::unique_ptr<MailGateway> gatewayA;
    std::unique_ptr<MailGateway> gatewayB;
    QTemporaryDir _dirB;
    std::unique_ptr<SqliteDraftRepository> deviceB;
    // Optional only because it is filled in SetUp, after the server exists.
    std::optional<ProviderDraftTarget> target;
};

TEST_F(DovecotDrafts, DeviceBAdoptsTheDraftAndTheDeletionOfDeviceA)
{
    const ProviderDraftUpload first = saveOnA("d1", "Line one\nLine two");
    ProviderDraftIndex index = readIndex(*gatewayB);
    const Draft adopted =
        runTask(ProviderDraftImport(b()).adoptProviderDraft(index, download(index, first.draftId())));
    EXPECT_EQ(adopted.body(), "Line one\nLine two");
    EXPECT_EQ(adopted.subject(), "Plans");
    EXPECT_EQ(adopted.id(), ProviderDraftImport::adoptedLocalId(account().draftMailbox(), first.draftId()));

    // Device A meets its own upload: the receipt confirms it, later the
    // fingerprint alone.
    index = readIndex(*gatewayA);
    const ProviderDraftContents own = download(index, first.draftId());
    // Adopting its own upload twice leaves A at revision 1 both times, so meeting its own copy
    // creates no new local revision.
    EXPECT_EQ(runTask(ProviderDraftImport(a()).adoptProviderDraft(index, own)).revision(), 1);
    EXPECT_EQ(runTask(ProviderDraftImport(a()).adoptProviderDraft(index, own)).revision(), 1);

    // The same marker around other content.
    QString altered = first.message();
    altered.replace(QStringLiteral("Line two"), QStringLiteral("Line 2!!"));
    // The forged upload keeps the id, revision, parents and clock of the first upload, so only the
    // content betrays it.
    const ProviderDraftUpload forged(first.mailbox(), first.draftId(), first.revision(), altered, first.parents(),
                                     first.clock());
    EXPECT_EQ(test::catchFailure([&] {
                  runTask(ProviderDraftImport(b()).adoptProviderDraft(index, ProviderDraftContents{forged, own.draft, {}}));
              }),
              test::stateFailure("Equal provider context has different content."));

    // Deleting at revision 1 queues a deletion, which uploadOnA then sends as the draft's new
    // head.
    runTask(a().deleteProviderDraft("d1", 1));
    const ProviderDraftUpload deletion = uploadOnA("d1");
    // A draft device B never had, deleted on A.
    saveOnA("d2", "short lived");
    runTask(a().deleteProviderDraft("d2", 1));
    const ProviderDraftUpload gone = uploadOnA("d2");

    index = readIndex(*gatewayB);
    // A deletion is taken in when B holds the draft, and the call yields true. For d2, which B
    // never had, the call yields false.
    EXPECT_TRUE(runTask(ProviderDraftImport(b()).adoptProviderDeletion(index, download(index, first.draftId()))));
    EXPECT_FALSE(runTask(b().findById(adopted.id())));
    EXPECT_FALSE(runTask(ProviderDraftImport(b()).adoptProviderDeletion(index, download(index, gone.draftId()))));
    {
        // B's file is opened directly to count rows in the drafts table. The scope closes this
        // second connection before the test goes on.
        Database db(_dirB.filePath(QStringLiteral("veltrano.db")));
        EXPECT_EQ(std::get<std::int64_t>(*db.scalar(QStringLiteral("SELECT COUNT(*) FROM drafts"))), 1);
    }

    // Pruning: each draft is a first revision and a deletion head, d1's
    // held twice. The deletions are archived, then every Drafts copy goes.
    append(target->folder(), deletion.message().toUtf8());
    index = readIndex(*gatewayA);
    ASSERT_EQ(index.records().size(), 5);
    // Only two of the five count as prunable UIDs, yet pruning reports five, because the deletion
    // copies leave Drafts after they are archived.
    EXPECT_EQ(MailGateway::providerDraftPrunableUids(index, 10).size(), 2);
    EXPECT_EQ(runTask(gatewayA->pruneProviderDraftHistory(account(), index), std::chrono::seconds(30)), 5);
    EXPECT_TRUE(runTask(gatewayA->inspectProviderDraftHistoryTarget(account())));

    // The deletions now live in the history folder only, found for the
    // drafts a device tracks, and downloaded through their envelope.
    index = readIndex(*gatewayB, {first.draftId(), gone.draftId()});
    ASSERT_EQ(index.records().size(), 2);
    for (const ProviderDraftRevision &record : index.records()) {
        ASSERT_TRUE(record.sourceTarget());
        EXPECT_EQ(record.sourceTarget()->folder(), "Veltrano Draft History");
    }
    EXPECT_TRUE(download(index, first.draftId()).upload.isDeleted());
    // Pruning an index whose records all sit in the history folder removes nothing.
    EXPECT_EQ(runTask(gatewayA->pruneProviderDraftHistory(account(), index)), 0);
    // An untracked read sees Drafts alone, which is now empty.
    EXPECT_TRUE(readIndex(*gatewayB).records().isEmpty());
}

TEST_F(DovecotDrafts, PagesHoldFiftyMarkedMessagesAndTheLastCursorSearchesNothing)
{
    const ProviderDraftUpload first = saveOnA("d0", "first");
    append(target->folder(), test::testMessage(QStringLiteral("not a draft")));
    const DraftClock clock0 = DraftClock::advance(QString(32, u'a'), 0, {});
    // Fifty planted drafts plus d0 make 51 marked messages. The unmarked test message counts
    // toward neither page.
    for (int i = 1; i <= 50; ++i) {
        const Draft draft(QStringLiteral("x"), account().draftMailbox(), 1, QDateTime(QDate(2025, 3, 1), QTime(9, 0), QTimeZone::utc()),
                          {.body = QString::number(i)});
        // Each planted draft gets a distinct 32-digit hex id; for example, i = 10 gives thirty-one
        // zeros followed by "a". The last argument is that id with its first digit set to f.
        const QString id = QStringLiteral("%1").arg(i, 32, 16, QChar(u'0'));
        append(target->folder(),
               ProviderDraftMime::prepare(draft, account(), {}, clock0, id, {}, QString(id).replace(0, 1, u'f'))
                   .message()
                   .toUtf8());
    }
    const ProviderDraftPage page = runTask(gatewayB->readProviderDraftPage(account(), *target, 0));
    ASSERT_EQ(page.revisions.size(), 50);
    EXPECT_TRUE(page.hasMore);
    // lastUid is the cursor for the next page; passing it to the second call yields the one
    // remaining message.
    EXPECT_EQ(page.lastUid, page.revisions.last().uid());
    EXPECT_EQ(page.revisions.first().draftId(), first.draftId());
    const ProviderDraftPage second = runTask(gatewayB->readProviderDraftPage(account(), *target, page.lastUid));
    ASSERT_EQ(second.revisions.size(), 1);
    EXPECT_FALSE(second.hasMore);
    EXPECT_EQ(readIndex(*gatewayB).heads().size(), 51);

    const int searches = commands("UID SEARCH");
    // 4'294'967'295 is the largest 32-bit UID, so nothing can follow it. The page is answered
    // empty without sending a UID SEARCH, as the count after it shows.
    const ProviderDraftPage last = runTask(gatewayB->readProviderDraftPage(account(), *target, 4'294'967'295));
    EXPECT_TRUE(last.revisions.isEmpty());
    EXPECT_FALSE(last.hasMore);
    EXPECT_EQ(last.lastUid, 4'294'967'295);
    EXPECT_EQ(commands("UID SEARCH"), searches);
    // A negative cursor is refused with the sentence shared by invalid destinations.
    EXPECT_EQ(outcomeOf(gatewayB->readProviderDraftPage(account(), *target, -1)),
              refused("Invalid draft history destination or cursor."));
    // A tracked id like "ABC" is refused as an identity before the index is read.
    EXPECT_EQ(outcomeOf(gatewayB->readProviderDraftIndex(account(), *target, {QStringLiteral("ABC")})),
              refused("Invalid tracked draft identity."));
}

TEST_F(DovecotDrafts, CopiesAreReadWholeAndCompared)
{
    const ProviderDraftUpload first = saveOnA("d1", "Line one\nLine two");
    // A second copy of the same revision that differs in one byte.
    QString altered = first.message();
    // The last "Line" is the one in "Line two", so lowering its L changes exactly one byte of the
    // copy.
    const qsizetype at = altered.lastIndexOf(QStringLiteral("Line"));
    altered[at] = u'l';
    append(target->folder(), altered.toUtf8());
    ProviderDraftIndex index = readIndex(*gatewayB);
    EXPECT_EQ(outcomeOf(gatewayB->downloadProviderDraftHead(account(), index, first.draftId())),
              refused("Copies of this draft revision differ. Keep them for reconciliation."));
    // A named revision that is not a head is refused before any traffic:
    // the account's server is not even reachable.
    const ClientAccount nowhere = passwordAccount(server->host(), 1);
    // A revision of 32 e's is not among the draft's heads.
    EXPECT_EQ(outcomeOf(gatewayB->downloadProviderDraftHead(nowhere, index, first.draftId(), QString(32, u'e'))),
              refused("Choose one current draft version from this mailbox."));
}

TEST_F(DovecotDrafts, ACopyOfSixteenMebibytesIsReadAndOneByteMoreIsRefused)
{
    const ProviderDraftUpload first = saveOnA("d1", "small");
    const ProviderDraftIndex index = readIndex(*gatewayB);
    const ProviderDraftRevision head = index.headsOf(first.draftId())->front();
    const auto sized = [&](qsizetype bytes) {
        // The markers in front, then filler up to the exact size.
        QByteArray message = first.message().toUtf8();
        // Filler brings the whole message to exactly the requested size. The marker text must
        // therefore be shorter than both sizes.
        message.append(QByteArray(bytes - message.size(), 'a'));
        // The copies go to Archive, so they stay out of the Drafts index. readAt assumes they take
        // UIDs 1 and 2 there.
        append(QStringLiteral("Archive"), message);
    };
    sized(16'777'216);
    sized(16'777'217);
    const auto readAt = [&](std::int64_t uid) {
        // Archive's UIDVALIDITY is read first, because a copy is addressed by folder, UIDVALIDITY
        // and UID together.
        const ProviderDraftTarget archive = runTask(gatewayB->imap(account(), [&](imap::ImapSession &session) -> QCoro::Task<ProviderDraftTarget> {
            auto selecting = session.select(QStringLiteral("Archive"));
            const imap::SelectedMailbox selected = co_await std::move(selecting);
            co_return ProviderDraftTarget(account().draftMailbox(), QStringLiteral("Archive"), *selected.uidValidity);
        }));
        // Captured by value because the returned task runs after readAt's locals, archive and uid,
        // are gone.
        return gatewayB->imap(account(), [=](imap::ImapSession &session) {
            return gateway::ProviderDraftDownload::readCopy(session, ProviderDraftCopy{archive, uid}, head);
        });
    };
    // The exact limit is downloaded and then read as the draft it claims to
    // be; one byte more is refused before its body is fetched.
    EXPECT_NE(outcomeOf(readAt(1)).sentence, "Draft is unavailable or exceeds the download limit.");
    EXPECT_EQ(outcomeOf(readAt(2)), refused("Draft is unavailable or exceeds the download limit."));
}

TEST_F(DovecotDrafts, RoutesFollowARecreatedDraftsFolderOnlyWhenItProvesThem)
{
    saveOnA("d1", "one");
    saveOnA("d2", "two");
    ProviderDraftIndex index = readIndex(*gatewayA);
    // A adopts its own uploads so that its routes are confirmed before the folder is recreated.
    for (const ProviderDraftRevision &head : index.records()) {
        const ProviderDraftContents own = download(index, head.draftId());
        runTask(ProviderDraftImport(a()).adoptProviderDraft(index, own));
    }
    // Keep the messages, recreate the folder, put them back.
    QList<QByteArray> messages;
    runTask(gatewayA->imap(account(), [&](imap::ImapSession &session) -> QCoro::Task<void> {
        auto selecting = session.select(QStringLiteral("Drafts"));
        co_await std::move(selecting);
        imap::FetchRequest request;
        request.uid = true;
        // An empty section name fetches the whole message, which is needed to put the exact bytes
        // back.
        request.section(QByteArray());
        auto fetching = session.fetch(imap::SequenceSet::range(1, imap::SequenceSet::kStar), request, true);
        const QList<imap::FetchRecord> records = co_await std::move(fetching);
        for (const imap::FetchRecord &record : records)
            messages << *record.section("")->bytes;
        // Drafts is left by selecting INBOX before it is deleted and created anew.
        auto closing = session.select(QStringLiteral("INBOX"));
        co_await std::move(closing);
        auto deleting = session.deleteMailbox(QStringLiteral("Drafts"));
        co_await std::move(deleting);
        auto creating = session.create(QStringLiteral("Drafts"));
        co_await std::move(creating);
    }));
    for (const QByteArray &message : messages)
        append(QStringLiteral("Drafts"), message);
    const ProviderDraftTarget old = *target;
    // The new target keeps the mailbox and folder name but takes the recreated folder's
    // UIDVALIDITY, which the assertion requires to differ.
    target.emplace(ProviderDraftTarget(old.mailbox(), QStringLiteral("Drafts"),
                                       runTask(gatewayA->inspectProviderDraftTarget(account())).uidValidity()));
    ASSERT_NE(target->uidValidity(), old.uidValidity());
    index = readIndex(*gatewayA);

    // One route in another folder of the mailbox refuses them all.
    ProviderDraftRoute moved = *a().providerLedger().readRoute("d2");
    // A single route pointing at Archive, a different folder, is enough to stop recovery.
    moved.target = ProviderDraftTarget(old.mailbox(), QStringLiteral("Archive"), 3);
    a().providerLedger().transaction([&] { a().providerLedger().writeRoute(moved); });
    EXPECT_EQ(test::catchFailure([&] { recoverProviderDraftTargets(a(), *target, index); }),
              test::stateFailure("The provider Drafts destination changed. Saved routes were retained."));
    // The refusal is all or nothing: d1's route, which matched the old Drafts, still points at it.
    EXPECT_EQ(a().providerLedger().readRoute("d1")->target.encode(), old.encode());
    moved.target = old;
    a().providerLedger().transaction([&] { a().providerLedger().writeRoute(moved); });

    // With d2's route restored, both routes move to the new target. A second run finds nothing
    // left to move and returns 0.
    EXPECT_EQ(recoverProviderDraftTargets(a(), *target, index), 2);
    EXPECT_EQ(a().providerLedger().readRoute("d1")->target.encode(), target->encode());
    EXPECT_EQ(recoverProviderDraftTargets(a(), *target, index), 0);
}

TEST_F(DovecotDrafts, ArchivingADeletionAgainStoresNoSecondRecord)
{
    saveOnA("d1", "short lived");
    runTask(a().deleteProviderDraft("d1", 1));
    const ProviderDraftUpload deletion = uploadOnA("d1");
    const QStringList tracked{deletion.draftId()};
    // Pruning with the deletion tracked archives it and removes its Drafts copy.
    EXPECT_GE(runTask(gatewayA->pruneProviderDraftHistory(account(), readIndex(*gatewayA, tracked)),
                      std::chrono::seconds(30)),
              1);
    const std::optional<ProviderDraftTarget> history =
        runTask(gatewayA->inspectProviderDraftHistoryTarget(account()), std::chrono::seconds(30));
    ASSERT_TRUE(history);
    const int appends = commands("APPEND");
    // The same deletion is archived twice, and the APPEND count shows that neither call stores
    // anything.
    for (int n = 0; n < 2; ++n) {
        runTask(gatewayA->imap(account(), [&](imap::ImapSession &session) -> QCoro::Task<void> {
            auto archiving = gateway::ProviderDraftPruning::archiveDeletion(session, *history, deletion);
            co_await std::move(archiving);
        }), std::chrono::seconds(30));
    }
    EXPECT_EQ(commands("APPEND"), appends);
    // The Drafts copies are gone; the one archived record keeps the deletion.
    const ProviderDraftIndex index = readIndex(*gatewayB, tracked);
    int records = 0;
    for (const ProviderDraftRevision &record : index.records())
        records += record.revision() == deletion.revision() ? 1 : 0;
    EXPECT_EQ(records, 1);
    ASSERT_TRUE(index.headsOf(deletion.draftId()));
    EXPECT_TRUE(index.headsOf(deletion.draftId())->front().deleted());
}

TEST_F(DovecotDrafts, PruningKeepsADraftWithDifferingCopiesAndRefusesARecreatedFolder)
{
    saveOnA("d1", "Line one\nLine two");
    const ProviderDraftUpload head = saveOnA("d1", "Line one\nLine 2");
    // A second copy of the head that differs in one byte: nothing of the
    // draft may go while what stays is in doubt.
    QString altered = head.message();
    altered[altered.lastIndexOf(QStringLiteral("Line"))] = u'l';
    append(target->folder(), altered.toUtf8());
    const ProviderDraftIndex index = readIndex(*gatewayA);
    const int stores = commands("STORE");
    // With the head's copies in doubt, pruning removes nothing and sends no STORE. The index keeps
    // both revisions and the altered copy: three records.
    EXPECT_EQ(runTask(gatewayA->pruneProviderDraftHistory(account(), index)), 0);
    EXPECT_EQ(commands("STORE"), stores);
    EXPECT_EQ(readIndex(*gatewayA).records().size(), 3);

    // The folder recreated (a new UIDVALIDITY) after the index was read.
    runTask(gatewayA->imap(account(), [&](imap::ImapSession &session) -> QCoro::Task<void> {
        // The folder is deleted and created again, while the already-read index still carries the
        // old UIDVALIDITY.
        auto deleting = session.deleteMailbox(QStringLiteral("Drafts"));
        co_await std::move(deleting);
        auto creating = session.create(QStringLiteral("Drafts"));
        co_await std::move(creating);
    }), std::chrono::seconds(30));
    // Pruning with the stale index is refused, and the STORE count shows nothing was touched.
    EXPECT_EQ(outcomeOf(gatewayA->pruneProviderDraftHistory(account(), index)),
              refused("The Drafts folder changed. Saved copies were retained."));
    EXPECT_EQ(commands("STORE"), stores);
}

} // namespace
} // namespace veltrano
