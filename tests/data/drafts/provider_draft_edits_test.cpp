// Routes, pending provider edits, enrolment, routed saves and deletion on a
// real drafts database.

#include "core/json.h"
#include "domain/draft_changed.h"
#include "domain/marker.h"
#include "drafts_fixture.h"

namespace veltrano {
namespace {

using test::catchFailure;
using test::formatFailure;
using test::noFailure;
using test::runTask;
using test::stateFailure;

// Two mailboxes alike in everything but their last field, so any check that tells them apart turns
// on that field alone.
const DraftMailbox ann("imap.example.com", 993, false, "ann");
const DraftMailbox bob("imap.example.com", 993, false, "bob");

// Each test starts from a freshly opened repository whose change events are counted from its first
// save on.
class ProviderEdits : public test::DraftsFixture {
protected:
    // Counting is connected right after open, so deliveredChanges totals every event the
    // repository posts during the test; repo() and ledger() dereference the repository opened
    // here.
    void SetUp() override { countChanges(open()); }
    SqliteDraftRepository &repo() { return *repository; }
    // The ledger is reached through the repository and is only used while the repository opened in
    // SetUp lives.
    ProviderDraftLedger &ledger() { return repository->providerLedger(); }

    // The default destination, ann's "Drafts" folder; the last test shows that the folder and its
    // number do not enter the provider draft id.
    const ProviderDraftTarget target{ann, QStringLiteral("Drafts"), 7};

    Draft save(const Draft &draft) { return runTask(repo().save(draft)); }
    // revision is the revision the caller last saw. A first save passes 0 and comes back at 1, and
    // each later save must pass the current revision and raises it by one: saves at 0 and 1 leave
    // d1 at revision 2. The recipient is fixed, so only the body differs between saves.
    Draft saveBody(const QString &id, std::int64_t revision, const QString &body,
                   std::optional<DraftMailbox> mailbox = ann)
    {
        return save(Draft(id, mailbox, revision, QDateTime(), {.to = "bob@example.org", .body = body}));
    }
    // revision must equal the draft's current revision, else enrolment fails with "Draft changed
    // before provider enrollment."
    void enroll(const QString &id, std::int64_t revision, const ProviderDraftTarget &to)
    {
        runTask(repo().enrollProviderDraft(id, revision, to));
    }
    // A draft saved once and enrolled at revision 1.
    void enrolled(const QString &id)
    {
        // After these two steps the route holds one clock tick and one pending edit without
        // parents, as the first test checks.
        saveBody(id, 0, "first");
        enroll(id, 1, target);
    }
    // Dereferences the optional, so it is only for drafts known to have a route;
    // ledger().readRoute is used directly where absence is expected.
    ProviderDraftRoute route(const QString &id) { return *ledger().readRoute(id); }
    // Reads through the test's own connection, so results reflect the file rather than the
    // repository's view; id binds to ?1, and the query must yield an integer.
    std::int64_t count(const QString &sql, const QString &id = QString())
    {
        Database db = inspect();
        return std::get<std::int64_t>(*db.scalar(sql, id));
    }
    // A filler row of pending work: a receipt of `bytes` for draft `id`.
    void receipt(const QString &id, const QString &revision, std::int64_t bytes)
    {
        // Columns in table order: the revision as row key, the draft id, a fixed 1, the byte count
        // and a payload sealed for that key so that it opens; only the row count and bytes matter
        // to the pending-storage limits.
        Database db = inspect();
        db.run("INSERT INTO provider_draft_receipts VALUES (?1, ?2, 1, ?3, ?4)", revision, id, bytes,
               sealer.seal("provider_draft_receipts", revision, "payload", "{}"));
    }
    void sealRow(const QString &table, const QString &id, const QString &json)
    {
        // Reseals under the same table, row id and column the repository uses, so the row still
        // opens and only its JSON content is under test.
        Database db = inspect();
        db.run(QString("UPDATE %1 SET payload = ?1 WHERE id = ?2").arg(table), sealer.seal(table, id, "payload", json), id);
    }
};

TEST_F(ProviderEdits, EnrolmentRoutesTheDraftOnceAndDropsItsOutboxRows)
{
    saveBody("d1", 0, "one");
    saveBody("d1", 1, "two");
    // Each save of a bound draft that has no route queues an outbox row for device sync.
    ASSERT_EQ(count("SELECT COUNT(*) FROM outbox WHERE entity_id = ?1", "d1"), 2);
    // d1 is now at revision 2, so enrolling at 1 is stale and refused before anything is written.
    EXPECT_EQ(catchFailure([&] { enroll("d1", 1, target); }),
              stateFailure("Draft changed before provider enrollment."));
    enroll("d1", 2, target);

    const ProviderDraftRoute routed = route("d1");
    EXPECT_EQ(routed.sourceRevision, 2);
    EXPECT_EQ(routed.draftId, SqliteDraftRepository::providerDraftId("d1", target));
    // One tick by the route's own writer: the clock encodes as writer:counter.
    EXPECT_EQ(routed.clock.encode(), routed.writer + ":1");
    EXPECT_FALSE(routed.deleted);
    // Routing hands the draft over to the provider path, and its two outbox rows are dropped in
    // the same step.
    EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE entity_id = ?1", "d1"), 0);
    const QList<ProviderEditRecord> edits = repo().pendingProviderEdits(ann, 10);
    ASSERT_EQ(edits.size(), 1);
    // The first edit of a route has no ancestors; its revision is the route's current marker and
    // its snapshot the draft as saved at revision 2.
    EXPECT_TRUE(edits[0].parents.isEmpty());
    EXPECT_EQ(edits[0].revision, routed.revision);
    EXPECT_EQ(edits[0].draft.body(), "two");
    EXPECT_EQ(edits[0].draft.revision(), 2);
    // Two saves and one enrolment; the refused enrolment posted nothing.
    EXPECT_EQ(deliveredChanges(), 3);

    // Again to the same place: nothing changes, one event.
    enroll("d1", 2, target);
    EXPECT_EQ(route("d1").encode(), routed.encode());
    EXPECT_EQ(deliveredChanges(), 4);
    // The same mailbox with another folder number is refused rather than moving the route.
    EXPECT_EQ(catchFailure([&] { enroll("d1", 2, ProviderDraftTarget(ann, "Drafts", 8)); }),
              stateFailure("Keep the existing provider destination."));
    // A different mailbox gets the same message as a draft with no mailbox at all.
    EXPECT_EQ(catchFailure([&] { enroll("d1", 2, ProviderDraftTarget(bob, "Drafts", 7)); }),
              stateFailure("Bind this draft and finish its existing device sync first."));
    saveBody("loose", 0, "unbound", std::nullopt);
    EXPECT_EQ(catchFailure([&] { enroll("loose", 1, target); }),
              stateFailure("Bind this draft and finish its existing device sync first."));
    // The refused enrolment wrote nothing, so the outbox row it would have dropped is still there.
    EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE entity_id = ?1", "loose"), 1); // rolled back
    // Only the loose draft's save added an event since the count of 4; none of the refusals posted
    // one.
    EXPECT_EQ(deliveredChanges(), 5);
}

TEST_F(ProviderEdits, TwoSavesBeforeAPassMakeOneEditInTheFirstsQueuePosition)
{
    enrolled("d1");
    enrolled("d2");
    // The marker the route carries after enrolment, before any routed save.
    const QString enrolledMarker = route("d1").revision;
    const Draft first = saveBody("d1", 1, "edited once");
    // Each routed save gives the route a new marker.
    const QString firstSaveMarker = route("d1").revision;
    // The first save's edit names the enrolment marker as its parent.
    EXPECT_EQ(repo().pendingProviderEdits(ann, 10)[0].parents, QStringList{enrolledMarker});
    // Saved at revision 2, before any pass has taken the queue.
    const Draft second = saveBody("d1", first.revision(), "edited twice");

    // Revisions go 1 (first save), 2, 3: enrolment does not raise the draft revision.
    EXPECT_EQ(second.revision(), 3);
    EXPECT_EQ(second.mailbox(), ann);
    const QList<ProviderEditRecord> edits = repo().pendingProviderEdits(ann, 100);
    // Still one edit per draft: the second save merged into d1's pending edit instead of adding a
    // row.
    ASSERT_EQ(edits.size(), 2);
    EXPECT_EQ(edits[0].draft.id(), "d1"); // still ahead of d2: updated in place, not replaced
    EXPECT_EQ(edits[1].draft.id(), "d2");
    // The merged edit's parent moved on to the marker in force just before the second save.
    EXPECT_EQ(edits[0].parents, QStringList{firstSaveMarker});
    EXPECT_EQ(edits[0].draft.body(), "edited twice");
    // Counter 3 for the route's writer: one tick at enrolment and one for each save.
    EXPECT_EQ(edits[0].clock.counter(route("d1").writer), 3);
    // Routed saves never fall back to the outbox.
    EXPECT_EQ(count("SELECT COUNT(*) FROM outbox WHERE entity_id = ?1", "d1"), 0);
    EXPECT_EQ(runTask(repo().findById("d1")), second);
}

// Each mailbox has its own queue: the edits of an account whose server
// refuses them (a full mailbox) take no places in another account's batch.
TEST_F(ProviderEdits, PendingEditsAreTheOldestOfTheMailboxAsked)
{
    QStringList annIds;
    for (int i = 0; i < 12; ++i) {
        // Zero-padded names, a00 to a11, keep the expected list in enrolment order.
        annIds.append(QString("a%1").arg(i, 2, 10, QChar('0')));
        enrolled(annIds.last());
    }
    // bob's draft is enrolled after all twelve of ann's, so it would come last in a shared queue,
    // yet a batch of 10 for bob still holds it.
    saveBody("b1", 0, "bob's", bob);
    enroll("b1", 1, ProviderDraftTarget(bob, QStringLiteral("Drafts"), 7));
    const auto ids = [&](const DraftMailbox &mailbox, int limit) {
        QStringList found;
        for (const ProviderEditRecord &edit : repo().pendingProviderEdits(mailbox, limit))
            found.append(edit.draft.id());
        return found;
    };
    EXPECT_EQ(ids(bob, 10), QStringList{"b1"});
    // Ann's batch stops at the limit with her ten oldest edits.
    EXPECT_EQ(ids(ann, 10), annIds.mid(0, 10));
    EXPECT_EQ(ids(ann, 100), annIds);
}

// Another account's edits are told apart by their drafts' routes and never
// opened: rows that no longer open, queued first, leave ann's batch alone
// and fail only bob's. Without a readable route a row is opened as before.
TEST_F(ProviderEdits, AnotherAccountsEditsAreNotOpened)
{
    saveBody("b1", 0, "bob's", bob);
    enroll("b1", 1, ProviderDraftTarget(bob, QStringLiteral("Drafts"), 7));
    enrolled("a1");
    {
        Database db = inspect();
        // b1's edit row gets a payload sealed for a1's id, so its seal no longer matches its row
        // and opening it fails.
        db.run("UPDATE provider_draft_edits SET payload = ?1 WHERE id = 'b1'",
               sealer.seal("provider_draft_edits", "a1", "payload", "{}"));
    }
    // The failure expected whenever that row is opened.
    const test::CaughtFailure unopened{test::FailureKind::Other, AuthenticationError().message()};
    const auto ids = [&](const DraftMailbox &mailbox) {
        QStringList found;
        for (const ProviderEditRecord &edit : repo().pendingProviderEdits(mailbox, 10))
            found.append(edit.draft.id());
        return found;
    };
    QStringList annBatch;
    // Ann's batch passes over b1 by its route's mailbox without opening the row.
    EXPECT_EQ(catchFailure([&] { annBatch = ids(ann); }), noFailure());
    EXPECT_EQ(annBatch, QStringList{"a1"});
    EXPECT_EQ(catchFailure([&] { ids(bob); }), unopened);
    // Once b1's route no longer decodes, its owner is unknown, so ann's batch opens that edit too
    // and fails.
    sealRow("provider_draft_routes", "b1", "not json");
    EXPECT_EQ(catchFailure([&] { ids(ann); }), unopened);
}

TEST_F(ProviderEdits, RefusedRoutedSavesWriteNothing)
{
    enrolled("d1");
    const QString before = route("d1").encode();
    // The body limit is counted in UTF-8 bytes: 1,048,577 ASCII characters are one byte over it,
    // and 600,000 copies of é take 1,200,000 bytes though they are fewer characters. The last body
    // is within that limit, but each control character becomes a six-byte escape in the edit's
    // JSON, about 6 MiB in all.
    const struct {
        Draft draft;
        test::CaughtFailure failure;
    } cases[] = {
        {Draft("d1", ann, 0, QDateTime(), {.body = "stale"}), stateFailure("Provider draft changed since it was loaded.")},
        {Draft("d1", bob, 1, QDateTime(), {.body = "elsewhere"}),
         stateFailure("This provider draft belongs to a different mailbox.")},
        {Draft("d1", ann, 1, QDateTime(), {.body = QString(1'048'577, 'a')}),
         formatFailure("Draft exceeds the provider body limit.")},
        {Draft("d1", ann, 1, QDateTime(), {.body = QString(600'000, QChar(0xe9))}),
         formatFailure("Draft exceeds the provider body limit.")},
        // Within the body limit, but six bytes a character once escaped.
        {Draft("d1", ann, 1, QDateTime(), {.body = QString(1'048'576, QChar(1))}),
         formatFailure("Provider edit is too large.")},
    };
    for (const auto &c : cases) {
        // A failure is labelled with only the body's first ten characters, not a whole megabyte.
        EXPECT_EQ(catchFailure([&] { save(c.draft); }), c.failure) << c.draft.body().left(10).toStdString();
        // Every refusal leaves the route byte for byte as it was at enrolment.
        EXPECT_EQ(route("d1").encode(), before);
        // The body stored at enrolment, "first", is untouched.
        EXPECT_EQ(runTask(repo().findById("d1"))->body(), "first");
    }
    // A draft without a mailbox takes the route's.
    EXPECT_EQ(saveBody("d1", 1, "no mailbox named", std::nullopt).mailbox(), ann);
}

TEST_F(ProviderEdits, LiveRoutesAreLimitedToAHundredAndDeletedOnesDoNotCount)
{
    // A hundred routed drafts fill the live-route limit.
    for (int i = 0; i < 100; ++i)
        enrolled(QString("d%1").arg(i));
    saveBody("extra", 0, "one too many");
    EXPECT_EQ(catchFailure([&] { enroll("extra", 1, target); }), stateFailure("Active provider draft limit reached."));
    // Deleting d0 marks its route deleted, which stops it counting as live.
    runTask(repo().deleteProviderDraft("d0", 1));
    // The uploads of every pending edit went through and were forgotten.
    inspect().exec("DELETE FROM provider_draft_edits");
    // The pending edits were cleared so the pending-storage limit cannot refuse; only the
    // live-route count decides here.
    EXPECT_EQ(catchFailure([&] { enroll("extra", 1, target); }), noFailure());
}

TEST_F(ProviderEdits, RoutesAreReadAgainWhenAnotherConnectionChangesTheirRowOrBinding)
{
    enrolled("d1");
    ASSERT_FALSE(route("d1").deleted);
    ASSERT_EQ(ledger().liveRouteCount(), 1);

    // A deleted copy of the route, resealed through the test's connection.
    ProviderDraftRoute deleted = route("d1");
    deleted.deleted = true;
    sealRow("provider_draft_routes", "d1", deleted.encode());
    // The repository reads the changed row, not a copy it kept.
    EXPECT_TRUE(route("d1").deleted);
    EXPECT_EQ(ledger().liveRouteCount(), 0);
    // Deleted routes are still listed for their mailbox.
    EXPECT_TRUE(repo().providerDraftRoutes(ann).front().deleted);

    // Only the binding moves to another mailbox: the route no longer fits.
    {
        Database db = inspect();
        db.run("UPDATE draft_mailboxes SET binding = ?1 WHERE id = 'd1'",
               sealer.seal("draft_mailboxes", "d1", "binding", bob.encode()));
    }
    // Both listing and a single lookup check the route's target against the draft's current
    // binding.
    EXPECT_EQ(catchFailure([&] { repo().providerDraftRoutes(ann); }),
              formatFailure("Provider route identity mismatch."));
    EXPECT_EQ(catchFailure([&] { repo().hasProviderRoute("d1"); }), formatFailure("Provider route identity mismatch."));
}

TEST_F(ProviderEdits, PendingStorageHoldsFewerThanAHundredOtherRowsAndAtMost64MiB)
{
    enrolled("d1");
    // 98 receipts, each keyed by a 32-digit revision, plus d1's edit make 99 other rows.
    for (int i = 0; i < 98; ++i)
        receipt("d1", QString("%1").arg(i, 32, 10, QChar('0')), 1);
    saveBody("d2", 0, "second");
    enroll("d2", 1, target); // 99 other rows: d1's edit and 98 receipts
    saveBody("d3", 0, "third");
    // With d2's edit there are now 100 other rows, which is not fewer than a hundred.
    EXPECT_EQ(catchFailure([&] { enroll("d3", 1, target); }),
              stateFailure("Provider pending storage is full. Existing work was retained."));
    // The refused enrolment leaves no route behind.
    EXPECT_FALSE(ledger().readRoute("d3"));

    // Bytes: a save of d1 replaces its own edit, which does not count.
    inspect().exec("DELETE FROM provider_draft_receipts; DELETE FROM provider_draft_edits WHERE id = 'd2'");
    saveBody("d1", 1, "sized");
    // The byte count of d1's edit as it now stands.
    const std::int64_t editBytes = count("SELECT bytes FROM provider_draft_edits WHERE id = ?1", "d1");
    // Sized so that the receipt plus d1's edit total exactly maxPendingBytes.
    receipt("d1", QString(32, 'f'), ProviderDraftLedger::maxPendingBytes - editBytes);
    // "sized", "sizes" and "sizer" have the same length, so each replacement edit has the same
    // byte count.
    const Draft atLimit = saveBody("d1", 2, "sizes"); // the same length: exactly 64 MiB
    EXPECT_EQ(count("SELECT bytes FROM provider_draft_edits WHERE id = ?1", "d1"), editBytes);
    // One byte more than the limit once d1's edit is counted again.
    inspect().exec("UPDATE provider_draft_receipts SET bytes = bytes + 1");
    EXPECT_EQ(catchFailure([&] { saveBody("d1", atLimit.revision(), "sizer"); }),
              stateFailure("Provider pending storage is full. Existing work was retained."));
}

TEST_F(ProviderEdits, DeletionTravelsAsAnEditAndHidesTheDraft)
{
    enrolled("d1");
    const ProviderDraftRoute live = route("d1");
    // Revision 0 is stale: d1 is at 1.
    EXPECT_EQ(catchFailure([&] { runTask(repo().deleteProviderDraft("d1", 0)); }),
              stateFailure("Draft changed before deletion."));
    runTask(repo().deleteProviderDraft("d1", 1));
    const ProviderDraftRoute deleted = route("d1");
    EXPECT_TRUE(deleted.deleted);
    // Deletion raises the source revision from 1 to 2 and ticks the writer's clock once more, to
    // 2.
    EXPECT_EQ(deleted.sourceRevision, 2);
    EXPECT_EQ(deleted.clock.counter(live.writer), 2);
    const ProviderEditRecord edit = repo().pendingProviderEdits(ann, 1)[0];
    EXPECT_TRUE(edit.deleted);
    // The deletion edit descends from the live route's marker.
    EXPECT_EQ(edit.parents, QStringList{live.revision});
    // The deletion's snapshot carries no recipient.
    EXPECT_EQ(edit.draft.to(), "");
    // A deleted draft is hidden from local reads and listings.
    EXPECT_FALSE(runTask(repo().findById("d1")));
    EXPECT_TRUE(runTask(repo().listDrafts()).isEmpty());
    ASSERT_EQ(repo().providerDraftRoutes(ann).size(), 1); // deleted routes are listed
    EXPECT_TRUE(repo().providerDraftRoutes(ann)[0].deleted);
    EXPECT_TRUE(repo().providerDraftRoutes(bob).isEmpty());
    // Baseline for the repeated deletion below.
    const int events = deliveredChanges();

    // Deleting it again at its revision changes nothing, with one event.
    const QString payload = std::get<QString>(*inspect().scalar("SELECT payload FROM provider_draft_edits"));
    runTask(repo().deleteProviderDraft("d1", 2));
    // Neither the route nor the pending edit's payload changed.
    EXPECT_EQ(route("d1").encode(), deleted.encode());
    EXPECT_EQ(std::get<QString>(*inspect().scalar("SELECT payload FROM provider_draft_edits")), payload);
    EXPECT_EQ(deliveredChanges(), events + 1);
    // Revision 1 is stale now that deletion raised it to 2.
    EXPECT_EQ(catchFailure([&] { runTask(repo().deleteProviderDraft("d1", 1)); }),
              stateFailure("Draft changed before deletion."));
    // Even at the current revision, a deleted draft cannot be saved.
    EXPECT_EQ(catchFailure([&] { saveBody("d1", 2, "back"); }),
              stateFailure("Restore the deleted draft before editing it."));
}

TEST_F(ProviderEdits, AStagedUploadHoldsDeletionUnlessItsProviderRefusedItForGood)
{
    enrolled("d1");
    // Replaces any staged upload with a single row for d1 at revision 1, sealed under its
    // 32-character key.
    const auto stage = [&](const QString &json) {
        Database db = inspect();
        db.run("DELETE FROM provider_draft_uploads");
        db.run("INSERT INTO provider_draft_uploads VALUES (?1, 'd1', 1, 10, ?2)", QString(32, 'a'),
               sealer.seal("provider_draft_uploads", QString(32, 'a'), "payload", json));
    };
    stage(R"({"v":1})");
    // A staged upload without a refusal blocks deletion.
    EXPECT_EQ(catchFailure([&] { runTask(repo().deleteProviderDraft("d1", 1)); }),
              stateFailure("Finish the current draft upload before deleting it."));
    EXPECT_FALSE(route("d1").deleted);
    // Once the upload is marked refused, deletion goes ahead and discards it.
    stage(R"({"v":1,"refused":"too_large"})");
    runTask(repo().deleteProviderDraft("d1", 1));
    EXPECT_TRUE(route("d1").deleted);
    EXPECT_FALSE(repo().hasPreparedProviderUpload("d1"));
}

TEST_F(ProviderEdits, StoredRoutesAndEditsThatDoNotDecodeAreRefused)
{
    enrolled("d1");
    const json::Json good = route("d1").toJson();
    // A copy of the good route with one key replaced.
    const auto routeWith = [&](const char *key, json::Json value) {
        json::Json changed = good;
        changed[key] = std::move(value);
        return json::dumpText(changed);
    };
    // The older version-1 form, without the deleted field.
    json::Json v1 = good;
    v1.erase("deleted");
    v1["v"] = 1;
    const struct {
        QString json;
        test::CaughtFailure failure;
    } routes[] = {
        {json::dumpText(v1), noFailure()}, // an older route reads as live
        {"not json", formatFailure("Invalid provider route.")},
        {"[]", formatFailure("Invalid provider route.")},
        {routeWith("sourceRevision", 0), formatFailure("Invalid provider draft route.")},
        {routeWith("writer", std::string(32, 'A')), formatFailure("Invalid provider draft route.")},
        {routeWith("deleted", "no"), formatFailure("Invalid provider draft route.")},
        {routeWith("id", "d2"), formatFailure("Provider route identity mismatch.")},
        {routeWith("sourceRevision", 2), formatFailure("Provider route identity mismatch.")},
        {routeWith("target", ProviderDraftTarget(bob, "Drafts", 7).encode().toStdString()),
         formatFailure("Provider route identity mismatch.")},
    };
    // Undecodable or non-object JSON, bad field values and a well-formed route naming another
    // draft, revision or target each fail with their own message.
    for (const auto &r : routes) {
        sealRow("provider_draft_routes", "d1", r.json);
        EXPECT_EQ(catchFailure([&] { repo().hasProviderRoute("d1"); }), r.failure) << r.json.toStdString();
    }
    // The good route is restored before the edit cases.
    sealRow("provider_draft_routes", "d1", json::dumpText(good));
    EXPECT_TRUE(repo().hasProviderRoute("d1"));

    // The pending edit, changed and resealed with a matching byte count.
    const json::Json editJson = json::parse(sealer.open(
        "provider_draft_edits", "d1", "payload",
        std::get<QString>(*inspect().scalar("SELECT payload FROM provider_draft_edits WHERE id = 'd1'"))));
    // A copy of the pending edit with one change applied.
    const auto editWith = [&](const std::function<void(json::Json &)> &change) {
        json::Json changed = editJson;
        change(changed);
        return json::dumpText(changed);
    };
    // Ancestry fails on a non-string parent, on the route's own current marker as parent, and on
    // 17 parents.
    const struct {
        QString json;
        test::CaughtFailure failure;
    } edits[] = {
        {editWith([](json::Json &e) { e.erase("deleted"); }), noFailure()}, // the older form
        {editWith([](json::Json &e) { e.erase("draft"); }), formatFailure("Invalid provider edit.")},
        {editWith([](json::Json &e) { e["deleted"] = "no"; }), formatFailure("Invalid provider edit.")},
        {editWith([](json::Json &e) { e["route"]["clock"] = QString(32, 'c').toStdString() + ":9"; }),
         formatFailure("Provider edit no longer matches its route.")},
        {editWith([](json::Json &e) { e["draft"].erase("body"); }), formatFailure("Invalid provider draft snapshot.")},
        {editWith([](json::Json &e) { e["draft"]["body"] = 5; }), formatFailure("Invalid provider draft snapshot.")},
        {editWith([](json::Json &e) { e["parents"] = json::Json::array({1}); }),
         formatFailure("Invalid provider edit ancestry.")},
        {editWith([&](json::Json &e) { e["parents"] = json::Json::array({good["revision"]}); }),
         formatFailure("Invalid provider edit ancestry.")},
        {editWith([](json::Json &e) {
             for (int i = 0; i < 17; ++i)
                 e["parents"].push_back(QString("%1").arg(i, 32, 10, QChar('0')).toStdString());
         }),
         formatFailure("Invalid provider edit ancestry.")},
    };
    for (const auto &e : edits) {
        Database db = inspect();
        // bytes is set to the new JSON's UTF-8 length, so the size check passes and only content
        // is judged.
        db.run("UPDATE provider_draft_edits SET bytes = ?1, payload = ?2 WHERE id = 'd1'",
               std::int64_t(e.json.toUtf8().size()), sealer.seal("provider_draft_edits", "d1", "payload", e.json));
        EXPECT_EQ(catchFailure([&] { repo().pendingProviderEdits(ann, 10); }), e.failure) << e.json.toStdString();
    }
    // The stored count is now one byte off the payload.
    inspect().exec("UPDATE provider_draft_edits SET bytes = bytes + 1");
    EXPECT_EQ(catchFailure([&] { repo().pendingProviderEdits(ann, 10); }),
              formatFailure("Provider edit size mismatch."));
    // The batch limit must be between 1 and 100.
    EXPECT_EQ(catchFailure([&] { repo().pendingProviderEdits(ann, 0); }).kind, test::FailureKind::Argument);
    EXPECT_EQ(catchFailure([&] { repo().pendingProviderEdits(ann, 101); }).kind, test::FailureKind::Argument);
}

TEST_F(ProviderEdits, TheProviderDraftIdDependsOnlyOnTheMailboxAndTheLocalId)
{
    const QString id = SqliteDraftRepository::providerDraftId("d1", target);
    EXPECT_TRUE(isMarker(id));
    // Neither the folder name nor its number changes the id.
    EXPECT_EQ(SqliteDraftRepository::providerDraftId("d1", ProviderDraftTarget(ann, "Other", 99)), id);
    EXPECT_NE(SqliteDraftRepository::providerDraftId("d1", ProviderDraftTarget(bob, "Drafts", 7)), id);
    EXPECT_NE(SqliteDraftRepository::providerDraftId("d2", target), id);
    // Each call gives a fresh marker.
    EXPECT_NE(ledger().newMarker(), ledger().newMarker());
}

} // namespace
} // namespace veltrano
