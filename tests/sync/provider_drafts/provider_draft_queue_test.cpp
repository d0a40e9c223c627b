// Staged uploads and receipts on a real drafts database, with the upload
// itself played by a stand-in that returns the receipt each case needs.

#include "../../data/drafts/drafts_fixture.h"
#include "core/json.h"
#include "domain/draft_changed.h"
#include "sync/provider_drafts/provider_draft_queue.h"

#include <QSemaphore>
#include <QThreadPool>

namespace veltrano {
namespace {

using test::catchFailure;
using test::noFailure;
using test::runTask;
using test::stateFailure;

// Builds the test account: with no provider it signs in by password, and with a provider name it
// switches to OAuth2 with an access token and an empty password, keeping the same hosts, ports and
// username.
ClientAccount account(const QString &provider = QString())
{
    ClientAccount::Fields fields;
    fields.id = "acct-1";
    fields.email = "ann@example.com";
    fields.username = "ann";
    fields.password = provider.isEmpty() ? "secret" : "";
    fields.imapHost = "imap.example.com";
    fields.imapPort = 993;
    fields.smtpHost = "smtp.example.com";
    fields.smtpPort = 465;
    if (!provider.isEmpty()) {
        fields.authentication = MailAuthentication::oauth2;
        fields.oauthProvider = provider;
        fields.oauthAccessToken = "token";
    }
    return ClientAccount(fields);
}

class ProviderQueue : public test::DraftsFixture {
protected:
    // The fixture's database must be open before the queue is built on its repository, which is
    // why the queue is an optional emplaced here rather than a plain member.
    void SetUp() override
    {
        open();
        queue.emplace(*repository);
    }
    SqliteDraftRepository &repo() { return *repository; }

    const ClientAccount imapAccount = account();
    const ClientAccount graphAccount = account("microsoft_graph");
    // Every draft enrolled by these tests routes to this Drafts folder with third value 7; tests
    // build a copy with 8 to stand for a different destination.
    const ProviderDraftTarget target{imapAccount.draftMailbox(), QStringLiteral("Drafts"), 7};
    std::optional<ProviderDraftQueue> queue;
    // Counts each call of an uploader made by answering(), so a test can prove that a refused
    // upload never reached it.
    int uploads = 0;

    // Saves in the IMAP account's mailbox at the given revision: 0 for a new draft, then 1, 2 and
    // so on for later saves of an enrolled one.
    Draft saveBody(const QString &id, std::int64_t revision, const QString &body, QList<DraftAttachment> files = {})
    {
        return runTask(repo().save(Draft(id, imapAccount.draftMailbox(), revision, QDateTime(),
                                         {.to = "bob@example.org", .body = body, .attachments = files})));
    }
    // Saves the draft at revision 0, then enrolls it on the target at 1, so the next save of it
    // passes 1.
    void enrolled(const QString &id, QList<DraftAttachment> files = {})
    {
        saveBody(id, 0, "first", files);
        runTask(repo().enrollProviderDraft(id, 1, target));
    }
    // An empty result means nothing is left to stage; refusals are thrown and read through
    // catchFailure.
    std::optional<ProviderDraftUpload> prepare(const QString &id, const ClientAccount &as)
    {
        return runTask(queue->prepareProviderEdit(id, as));
    }
    // An uploader that answers with these UIDs at `to` (the target by default).
    ProviderDraftQueue::Uploader answering(QList<std::int64_t> uids, std::optional<ProviderDraftTarget> to = {})
    {
        // The values are captured by copy so the coroutine can run after answering() returns; the
        // receipt repeats the staged target unless `to` replaces it.
        return [this, uids, to](ClientAccount, ProviderDraftTarget staged,
                                ProviderDraftUpload) -> QCoro::Task<ProviderDraftReceipt> {
            ++uploads;
            co_return ProviderDraftReceipt{to.value_or(staged), uids};
        };
    }
    ProviderDraftReceipt run(const QString &revision, QList<std::int64_t> uids,
                             const ClientAccount *as = nullptr)
    {
        return runTask(queue->runProviderUpload(revision, as ? *as : imapAccount, answering(uids)));
    }
    // Reads through a separate inspect() connection and expects the query to yield one integer.
    std::int64_t count(const QString &sql)
    {
        Database db = inspect();
        return std::get<std::int64_t>(*db.scalar(sql));
    }
};

TEST_F(ProviderQueue, AStagedUploadWaitsForItsReceiptBeforeANewerEditIsStaged)
{
    enrolled("d1");
    saveBody("unrouted", 0, "device only");
    // A draft that was saved but never enrolled has no route, so staging refuses it.
    EXPECT_EQ(catchFailure([&] { prepare("unrouted", imapAccount); }),
              stateFailure("Choose the original mailbox for this provider draft."));
    // The first staged upload carries the route's revision and no parents, and staging takes the
    // edit out of provider_draft_edits.
    const ProviderDraftUpload first = *prepare("d1", imapAccount);
    EXPECT_EQ(first.revision(), repo().providerLedger().readRoute("d1")->revision);
    EXPECT_TRUE(first.parents().isEmpty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM provider_draft_edits"), 0);
    ASSERT_EQ(queue->pendingProviderUploads(target.mailbox()).size(), 1);

    // A save while the upload waits adds a newer edit but stages nothing.
    saveBody("d1", 1, "second");
    // While an upload waits for its receipt, preparing again hands back the same staged upload,
    // byte for byte, instead of the newer "second" edit.
    EXPECT_EQ(prepare("d1", imapAccount)->encode(), first.encode());
    // The receipt removes the staged row but leaves the "second" edit pending, so running the same
    // revision again finds nothing.
    const ProviderDraftReceipt receipt = run(first.revision(), {7, 5});
    EXPECT_EQ(receipt.uids, (QList<std::int64_t>{7, 5}));
    EXPECT_FALSE(repo().hasPreparedProviderUpload("d1"));
    EXPECT_TRUE(repo().hasPendingProviderWork("d1"));
    EXPECT_EQ(catchFailure([&] { run(first.revision(), {7}); }), stateFailure("Prepared provider upload not found."));

    // The next staged edit names the receipted revision as its only parent, which chains the
    // uploads in order.
    const ProviderDraftUpload second = *prepare("d1", imapAccount);
    EXPECT_EQ(second.parents(), QStringList{first.revision()});
    run(second.revision(), {8});
    EXPECT_FALSE(prepare("d1", imapAccount)); // nothing left to stage

    // Both steps at once, as the sync pass runs them.
    saveBody("d1", 2, "third");
    // Stages and runs in one call; once nothing is pending it returns no receipt, so the total
    // stays at three: first, second and third.
    const std::optional<ProviderDraftReceipt> third =
        runTask(queue->uploadNextProviderEdit("d1", imapAccount, answering({9})));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->uids, QList<std::int64_t>{9});
    EXPECT_FALSE(runTask(queue->uploadNextProviderEdit("d1", imapAccount, answering({10}))));
    EXPECT_EQ(count("SELECT COUNT(*) FROM provider_draft_receipts"), 3);
    // Same hosts, other username: a different account, which is refused just like a draft with no
    // route.
    ClientAccount::Fields other = imapAccount.fields();
    other.username = "bob";
    EXPECT_EQ(catchFailure([&] { prepare("d1", ClientAccount(other)); }),
              stateFailure("Choose the original mailbox for this provider draft."));
}

// Staged uploads that another account's server refuses take no places in
// this account's batch of ten.
TEST_F(ProviderQueue, EachMailboxRunsItsOwnOldestStagedUploads)
{
    ClientAccount::Fields fields = imapAccount.fields();
    fields.username = "bob";
    const ClientAccount bob(fields);
    const ProviderDraftTarget bobTarget{bob.draftMailbox(), QStringLiteral("Drafts"), 7};
    QStringList bobIds;
    for (int i = 0; i < 11; ++i) {
        // Zero-padded ids (b00 to b10) keep the text order equal to the creation order, which the
        // oldest-ten check below relies on.
        bobIds.append(QString("b%1").arg(i, 2, 10, QChar('0')));
        runTask(repo().save(Draft(bobIds.last(), bob.draftMailbox(), 0, QDateTime(), {.body = "bob's"})));
        runTask(repo().enrollProviderDraft(bobIds.last(), 1, bobTarget));
        ASSERT_TRUE(prepare(bobIds.last(), bob));
    }
    enrolled("d1");
    ASSERT_TRUE(prepare("d1", imapAccount));
    const auto staged = [&](const DraftMailbox &mailbox) {
        QStringList ids;
        for (const StagedProviderUpload &upload : queue->pendingProviderUploads(mailbox))
            ids.append(upload.localId);
        return ids;
    };
    EXPECT_EQ(staged(target.mailbox()), QStringList{"d1"});
    // Only the ten oldest of the eleven uploads staged for that mailbox are returned, while the
    // other mailbox still sees its single upload.
    EXPECT_EQ(staged(bob.draftMailbox()), bobIds.mid(0, 10));
}

// Another account's staged uploads are told apart by their drafts' routes
// and never opened: a row that no longer opens, queued first, leaves ann's
// batch alone and fails only bob's. Without a readable route it is opened.
TEST_F(ProviderQueue, AnotherAccountsStagedUploadsAreNotOpened)
{
    ClientAccount::Fields fields = imapAccount.fields();
    fields.username = "bob";
    const ClientAccount bob(fields);
    runTask(repo().save(Draft("b1", bob.draftMailbox(), 0, QDateTime(), {.body = "bob's"})));
    runTask(repo().enrollProviderDraft("b1", 1, {bob.draftMailbox(), QStringLiteral("Drafts"), 7}));
    const QString bobs = prepare("b1", bob)->revision();
    enrolled("d1");
    ASSERT_TRUE(prepare("d1", imapAccount));
    Database db = inspect();
    // The second account's payload is resealed with another row id, so it can no longer be opened,
    // and listing that account's mailbox fails with the authentication error.
    db.run("UPDATE provider_draft_uploads SET payload = ?1 WHERE revision = ?2",
           sealer.seal("provider_draft_uploads", "elsewhere", "payload", "{}"), bobs);
    const test::CaughtFailure unopened{test::FailureKind::Other, AuthenticationError().message()};
    const auto staged = [&](const DraftMailbox &mailbox) {
        QStringList ids;
        for (const StagedProviderUpload &upload : queue->pendingProviderUploads(mailbox))
            ids.append(upload.localId);
        return ids;
    };
    QStringList annBatch;
    // Listing the first account's mailbox skips the unreadable row, because its route already
    // marks it as the other account's.
    EXPECT_EQ(catchFailure([&] { annBatch = staged(target.mailbox()); }), noFailure());
    EXPECT_EQ(annBatch, QStringList{"d1"});
    EXPECT_EQ(catchFailure([&] { staged(bob.draftMailbox()); }), unopened);
    // This route is sealed correctly but is not JSON, so the row can no longer be placed and the
    // first account's listing fails as well.
    db.run("UPDATE provider_draft_routes SET payload = ?1 WHERE id = 'b1'",
           sealer.seal("provider_draft_routes", "b1", "payload", "not json"));
    EXPECT_EQ(catchFailure([&] { staged(target.mailbox()); }), unopened);
}

TEST_F(ProviderQueue, ASaveWhileTheMessageIsBuiltKeepsTheNewerEdit)
{
    enrolled("d1");
    // Hold the worker pool, so staging is suspended on its message.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // With one thread in the pool and that thread blocked on the semaphore, staging cannot finish
    // building its message, so the save below lands first.
    pool->setMaxThreadCount(1);
    QSemaphore release;
    pool->start([&release] { release.acquire(); });
    auto staging = queue->prepareProviderEdit("d1", imapAccount);
    saveBody("d1", 1, "saved meanwhile");
    release.release();
    // Staging notices the newer save and throws instead of staging the older body.
    EXPECT_EQ(catchFailure([&] { runTask(std::move(staging)); }),
              stateFailure("Draft changed while its upload was prepared."));
    // Restores the pool so later tests run with the usual thread count.
    pool->setMaxThreadCount(threads);

    EXPECT_FALSE(repo().hasPreparedProviderUpload("d1"));
    // The edit saved meanwhile is the single pending edit, so nothing the user typed is lost.
    const QList<ProviderEditRecord> edits = repo().pendingProviderEdits(target.mailbox(), 10);
    ASSERT_EQ(edits.size(), 1);
    EXPECT_EQ(edits[0].draft.body(), "saved meanwhile");
}

TEST_F(ProviderQueue, AReceiptNamesOneToTenDistinctUidsOfItsDestination)
{
    enrolled("d1");
    const QString revision = prepare("d1", imapAccount)->revision();
    const QString refused = "Provider upload receipt does not match its destination.";
    QList<std::int64_t> eleven;
    for (int uid = 1; uid <= 11; ++uid)
        eleven << uid;
    // Refused receipts: no UIDs, eleven, a repeated UID, zero, 4294967296 (2^32), and a
    // destination whose third value is 8 instead of 7.
    const struct {
        QList<std::int64_t> uids;
        std::optional<ProviderDraftTarget> to;
    } cases[] = {
        {{}, {}},
        {eleven, {}},
        {{3, 3}, {}},
        {{0}, {}},
        {{4'294'967'296}, {}},
        {{1}, ProviderDraftTarget(imapAccount.draftMailbox(), "Drafts", 8)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(catchFailure([&] { runTask(queue->runProviderUpload(revision, imapAccount, answering(c.uids, c.to))); }),
                  stateFailure(refused))
            << c.uids.size();
        // Every refusal leaves the staged upload in place, so the same revision can be retried.
        EXPECT_TRUE(repo().hasPreparedProviderUpload("d1"));
    }
    eleven.removeLast();
    // Dropping UID 11 leaves 1 to 10, the upper bound, which is accepted and stored as the only
    // receipt.
    EXPECT_EQ(run(revision, eleven).uids.size(), 10);
    EXPECT_EQ(count("SELECT COUNT(*) FROM provider_draft_receipts"), 1);
}

TEST_F(ProviderQueue, AStagedUploadOfAnotherRouteStateIsRefused)
{
    enrolled("d1");
    const QString revision = prepare("d1", imapAccount)->revision();
    // The Drafts folder was recovered under a new UIDVALIDITY meanwhile.
    ProviderDraftRoute moved = *repo().providerLedger().readRoute("d1");
    moved.target = ProviderDraftTarget(imapAccount.draftMailbox(), "Drafts", 8);
    // The route is rewritten inside a ledger transaction to point at the folder with third value
    // 8.
    repo().providerLedger().transaction([&] { repo().providerLedger().writeRoute(moved); });
    EXPECT_EQ(catchFailure([&] { run(revision, {1}); }),
              stateFailure("Prepared provider edit no longer belongs to this route."));
    // The route check happens before the uploader is called.
    EXPECT_EQ(uploads, 0);
}

TEST_F(ProviderQueue, StagingAndReceiptsStayWithin64MiBOfPendingWork)
{
    enrolled("d1");
    // Replaces one receipt row, always with the same 32-character revision, that claims `bytes` of
    // pending storage; deleting it first lets each call resize it instead of adding a row.
    const auto filler = [&](std::int64_t bytes) {
        Database db = inspect();
        db.run("DELETE FROM provider_draft_receipts WHERE revision = ?1", QString(32, 'f'));
        db.run("INSERT INTO provider_draft_receipts VALUES (?1, 'd1', 1, ?2, ?3)", QString(32, 'f'), bytes,
               sealer.seal("provider_draft_receipts", QString(32, 'f'), "payload", "{}"));
    };
    // With only 100 bytes left, staging is refused but the edit stays pending.
    filler(ProviderDraftLedger::maxPendingBytes - 100);
    EXPECT_EQ(catchFailure([&] { prepare("d1", imapAccount); }),
              stateFailure("Provider upload storage is full. Pending edit retained."));
    EXPECT_EQ(repo().pendingProviderEdits(target.mailbox(), 1).size(), 1);
    EXPECT_FALSE(repo().hasPreparedProviderUpload("d1"));

    filler(0);
    const QString revision = prepare("d1", imapAccount)->revision();
    // Size of the staged row, which the receipt reuses plus the 11 bytes of its UID list.
    const std::int64_t staged = count("SELECT bytes FROM provider_draft_uploads");
    // The receipt row is the staged row and ,"uids":[1] (11 bytes).
    filler(ProviderDraftLedger::maxPendingBytes - staged - 11 + 1);
    EXPECT_EQ(catchFailure([&] { run(revision, {1}); }), stateFailure("Provider receipt storage is full. Upload retained."));
    EXPECT_TRUE(repo().hasPreparedProviderUpload("d1"));
    // At exactly the limit the receipt is accepted: filler plus receipt equals maxPendingBytes, so
    // the staged row's bytes are released rather than counted twice, and the limit is inclusive.
    filler(ProviderDraftLedger::maxPendingBytes - staged - 11);
    EXPECT_EQ(catchFailure([&] { run(revision, {1}); }), noFailure());
    EXPECT_EQ(count("SELECT SUM(bytes) FROM provider_draft_receipts"), ProviderDraftLedger::maxPendingBytes);
}

TEST_F(ProviderQueue, StagedRowsThatDoNotDecodeAreRefused)
{
    enrolled("d1");
    const QString revision = prepare("d1", imapAccount)->revision();
    Database db = inspect();
    // Opened with the same table, revision and column it was sealed under, to serve as the base
    // for the damaged variants.
    const json::Json good = json::parse(sealer.open(
        "provider_draft_uploads", revision, "payload",
        std::get<QString>(*db.scalar("SELECT payload FROM provider_draft_uploads WHERE revision = ?1", revision))));
    // Copies the sound payload and replaces one key, so each row breaks just one field.
    const auto rowWith = [&](const char *key, json::Json value) {
        json::Json changed = good;
        changed[key] = std::move(value);
        return json::dumpText(changed);
    };
    const QString invalid = "Invalid provider upload state.";
    const struct {
        QString json;
        test::CaughtFailure failure;
    } rows[] = {
        {"not json", test::formatFailure(invalid)},
        {"[1]", test::formatFailure(invalid)},
        {rowWith("v", 2), test::formatFailure(invalid)},
        {rowWith("localId", "d2"), test::formatFailure(invalid)},
        {rowWith("sourceRevision", 2), test::formatFailure(invalid)},
        {rowWith("upload", 5), test::formatFailure(invalid)},
        {rowWith("target", ProviderDraftTarget(DraftMailbox("imap.example.com", 993, false, "bob"), "Drafts", 7)
                               .encode()
                               .toStdString()),
         test::formatFailure("Provider upload identity mismatch.")},
        {json::dumpText(good), noFailure()}, // last: its upload takes the row away
    };
    // Each row is sealed correctly for this revision, so only decoding is tested; listing and
    // running must both report the same failure.
    for (const auto &row : rows) {
        db.run("UPDATE provider_draft_uploads SET payload = ?1 WHERE revision = ?2",
               sealer.seal("provider_draft_uploads", revision, "payload", row.json), revision);
        EXPECT_EQ(catchFailure([&] { queue->pendingProviderUploads(target.mailbox()); }), row.failure)
            << row.json.toStdString();
        EXPECT_EQ(catchFailure([&] { run(revision, {1}); }), row.failure) << row.json.toStdString();
    }
    EXPECT_EQ(uploads, 1); // only the sound row went out
}

TEST_F(ProviderQueue, AGraphDraftOverTheSnapshotLimitStaysOnThisDeviceAndCanBeDeleted)
{
    // A 2 MiB attachment puts the draft over the Graph snapshot limit.
    const DraftAttachment big = runTask(repo().addAttachment("big.bin", QByteArray(2 * 1024 * 1024, 'x')));
    enrolled("d1", {big});
    const ProviderDraftTooLarge tooLarge;
    // Refused for Graph, and nothing is staged.
    EXPECT_EQ(catchFailure([&] { prepare("d1", graphAccount); }), stateFailure(tooLarge.message()));
    EXPECT_FALSE(repo().hasPreparedProviderUpload("d1"));
    EXPECT_EQ(repo().pendingProviderEdits(target.mailbox(), 10).size(), 1); // the edit is kept

    runTask(repo().deleteProviderDraft("d1", 1));
    // Once the draft is deleted, the deletion itself stages and uploads through the Graph account.
    const ProviderDraftUpload deletion = *prepare("d1", graphAccount);
    EXPECT_TRUE(deletion.isDeleted());
    EXPECT_EQ(run(deletion.revision(), {42}, &graphAccount).uids, QList<std::int64_t>{42});
}

TEST_F(ProviderQueue, ATooLargeGraphUploadStagedEarlierGivesWayToADeletion)
{
    const DraftAttachment big = runTask(repo().addAttachment("big.bin", QByteArray(2 * 1024 * 1024, 'x')));
    enrolled("d1", {big});
    // Staged through the same mailbox over IMAP, as an earlier build did for Graph.
    const QString revision = prepare("d1", imapAccount)->revision();
    // A staged upload blocks deleting the draft.
    EXPECT_EQ(catchFailure([&] { runTask(repo().deleteProviderDraft("d1", 1)); }),
              stateFailure("Finish the current draft upload before deleting it."));
    // Running that earlier upload under the Graph account is refused as too large before the
    // uploader is called.
    EXPECT_EQ(catchFailure([&] { run(revision, {1}, &graphAccount); }), stateFailure(ProviderDraftTooLarge().message()));
    EXPECT_EQ(uploads, 0);
    // After that refusal the deletion goes through and leaves no staged upload, so the next
    // staging for Graph is the deletion.
    runTask(repo().deleteProviderDraft("d1", 1));
    EXPECT_FALSE(repo().hasPreparedProviderUpload("d1"));
    EXPECT_TRUE(prepare("d1", graphAccount)->isDeleted());
}

} // namespace
} // namespace veltrano
