/*
 * Tests draft saving through the repository: revision numbering with one sealed outbox row per
 * save, field round trips, stale-revision refusals, a two-process race, mailbox binding, refusals
 * that write nothing, and listing under provider routes. The DraftStorage fixture opens the
 * repository in SetUp and counts change events. Its helpers run each task to completion and use a
 * separate inspect connection to count outbox rows or plant sealed routes. The race test starts
 * the saveRaceDrafts child role on the same file, and parent and child then save the same drafts
 * from revision 1.
 */
#include "core/crypto.h"
#include "core/encoding.h"
#include "core/json.h"
#include "domain/draft_changed.h"
#include "domain/marker.h"
#include "drafts_fixture.h"
#include "support/child_process.h"

using namespace std::chrono_literals;

namespace veltrano {
namespace {

using test::catchFailure;
using test::formatFailure;
using test::noFailure;
using test::runTask;
using test::stateFailure;

// Two mailboxes that differ only in username, so binding to one and then saving with the other is
// a mismatch.
const DraftMailbox ann("imap.example.com", 993, false, "ann");
const DraftMailbox bob("imap.example.com", 993, false, "bob");
// Number of drafts both processes race on; each must end with exactly one winner.
constexpr int raceDrafts = 40;

QString raceId(int i) { return QStringLiteral("race-%1").arg(i); }

// The other side of the concurrent-save test: saves every race draft from
// revision 1 with its own body and reports the ids it won.
VELTRANO_CHILD_ROLE(saveRaceDrafts)
{
    const LocalCipher cipher(test::testKey());
    SqliteDraftRepository repo(arguments.value(0), cipher);
    test::ChildProcess::say("ready");
    test::ChildProcess::hear();
    QStringList won;
    for (int i = 0; i < raceDrafts; ++i) {
        try {
            test::runTask(repo.save(Draft(raceId(i), std::nullopt, 1, QDateTime::currentDateTimeUtc(), {.body = "child"})));
            won << raceId(i);
        } catch (const DraftChanged &) {
        }
    }
    test::ChildProcess::say(won.join(',').toUtf8());
    repo.close();
    return 0;
}

class DraftStorage : public test::DraftsFixture {
protected:
    // Counting starts right after opening, so deliveredChanges reflects only this test's saves.
    void SetUp() override { countChanges(open()); }
    SqliteDraftRepository &repo() { return *repository; }

    Draft save(const Draft &draft) { return runTask(repo().save(draft)); }
    std::optional<Draft> find(const QString &id) { return runTask(repo().findById(id)); }
    QStringList listedIds()
    {
        QStringList ids;
        for (const Draft &draft : runTask(repo().listDrafts()))
            ids << draft.id();
        return ids;
    }
    std::int64_t outboxRows(const QString &id)
    {
        Database db = inspect();
        // COUNT(*) yields one row even with no match, so an unknown id gives 0.
        return std::get<std::int64_t>(*db.scalar("SELECT COUNT(*) FROM outbox WHERE entity_id = ?1", id));
    }
    void writeRoute(const QString &id, std::int64_t writeRevision, const QString &json)
    {
        Database db = inspect();
        // INSERT OR REPLACE lets a test overwrite the route for the same id; the payload is sealed
        // under its table, id and payload column.
        db.run("INSERT OR REPLACE INTO provider_draft_routes VALUES (?1, ?2, ?3)", id, writeRevision,
               sealer.seal("provider_draft_routes", id, "payload", json));
    }
    static QString routeJson(const QString &id, std::optional<bool> deleted)
    {
        // With no deleted flag it writes a version 1 route without "deleted"; with one it writes
        // version 2 with "deleted":true or false, e.g. routeJson("d1", true) ends in "v":2 and
        // "deleted":true.
        return QString(R"({"v":%1,"id":"%2","sourceRevision":1,"target":"t","draftId":"x","writer":"w","clock":"c","revision":"r"%3})")
            .arg(deleted ? 2 : 1)
            .arg(id, deleted ? QString(R"(,"deleted":%1)").arg(*deleted ? "true" : "false") : QString());
    }
};

TEST_F(DraftStorage, ASaveStoresTheNextRevisionAndOneOutboxRow)
{
    // Saved at revision 0 with a null time, it comes back at revision 1 with the clock's time.
    const Draft first = save(Draft("d1", std::nullopt, 0, QDateTime(), {.to = "bob@example.org", .subject = "Hi"}));
    EXPECT_EQ(first.revision(), 1);
    EXPECT_EQ(first.updatedAt(), clock.now());
    EXPECT_EQ(find("d1"), first);
    EXPECT_TRUE(repo().hasPending("d1"));
    EXPECT_FALSE(repo().hasPending("d2"));

    // Advances the clock so the second save's time and payload differ from the first; saving first
    // (revision 1) gives revision 2.
    clock.advance(1500ms);
    const Draft second = save(first);
    EXPECT_EQ(second.revision(), 2);
    EXPECT_EQ(second.updatedAt(), clock.now());
    EXPECT_EQ(deliveredChanges(), 2);

    Database db = inspect();
    auto rows = db.prepare("SELECT change_id, entity_id, base_revision, payload FROM outbox ORDER BY sequence");
    QStringList changeIds;
    std::vector<std::int64_t> bases;
    QString lastPayload;
    while (rows.step()) {
        changeIds << rows.text(0);
        EXPECT_EQ(rows.text(1), "d1");
        bases.push_back(rows.integer(2));
        lastPayload = sealer.open("outbox", rows.text(0), "payload", rows.text(3));
    }
    // Each row records the revision its save started from: 0, then 1.
    EXPECT_EQ(bases, (std::vector<std::int64_t>{0, 1}));
    ASSERT_EQ(changeIds.size(), 2);
    EXPECT_TRUE(isMarker(changeIds[0]) && isMarker(changeIds[1]) && changeIds[0] != changeIds[1]);
    // The second save's payload, with revision "2" and updatedAt taken from the clock after the
    // advance.
    EXPECT_EQ(lastPayload, R"({"to":"bob@example.org","cc":"","bcc":"","draftFormat":"4",)"
                           R"("replyContext":"{\"inReplyTo\":\"\",\"references\":[]}","attachments":"[]",)"
                           R"("subject":"Hi","body":"","revision":"2","updatedAt":"2025-03-01T09:30:06.620Z"})");
}

TEST_F(DraftStorage, EveryFieldSurvivesAndEachValueIsSealedInItsOwnPlace)
{
    // The blob is stored first because a save refuses attachments that are not stored.
    const DraftAttachment attachment = runTask(repo().addAttachment("plan.pdf", "%PDF"));
    const Draft draft("d1", ann, 0, QDateTime(),
                      {.to = "bob@example.org; eve@example.org", .cc = "cc@example.org", .bcc = "bcc@example.org",
                       .subject = QString::fromUtf8("Grüße 😀"), .body = "line 1\r\nline 2\n",
                       .replyContext = ReplyContext("<b@x>", {"<a@x>", "<b@x>"}), .attachments = {attachment}});
    const Draft saved = save(draft);
    EXPECT_EQ(saved.content(), draft.content());
    EXPECT_EQ(saved.mailbox(), ann);
    EXPECT_EQ(find("d1"), saved);

    // A body copied over the subject no longer opens.
    Database db = inspect();
    // Each value is sealed under its own column, so the body copied into subject fails
    // authentication on both find and listing.
    db.exec("UPDATE drafts SET subject = body");
    EXPECT_THROW(find("d1"), AuthenticationError);
    EXPECT_THROW(runTask(repo().listDrafts()), AuthenticationError);
}

TEST_F(DraftStorage, AStaleRevisionFailsWithDraftChangedAndWritesNothing)
{
    const Draft stored = save(Draft("d1", std::nullopt, 0, QDateTime(), {.body = "first"}));
    // Body, revision and time before the stale saves, to show they change nothing.
    const QByteArray before = [&] {
        Database db = inspect();
        return std::get<QString>(*db.scalar("SELECT body || revision || updated_at FROM drafts")).toUtf8();
    }();
    // The stored revision is 1, so 0, 2 and 7 each mismatch and must be refused.
    for (std::int64_t revision : {0, 2, 7}) {
        try {
            save(Draft("d1", std::nullopt, revision, QDateTime(), {.body = "stale"}));
            ADD_FAILURE() << "saved at revision " << revision;
        } catch (const DraftChanged &e) {
            EXPECT_EQ(e.message(), "Draft changed since it was loaded. Reload before saving.");
        }
    }
    Database db = inspect();
    EXPECT_EQ(std::get<QString>(*db.scalar("SELECT body || revision || updated_at FROM drafts")).toUtf8(), before);
    EXPECT_EQ(outboxRows("d1"), 1);
    EXPECT_EQ(find("d1"), stored);
    EXPECT_EQ(deliveredChanges(), 1);
}

TEST_F(DraftStorage, ConcurrentSavesOfOneDraftFromTwoProcessesLetOneWin)
{
    // Every race draft starts at revision 1 before the child opens the file.
    for (int i = 0; i < raceDrafts; ++i)
        save(Draft(raceId(i), std::nullopt, 0, QDateTime()));
    test::ChildProcess child("saveRaceDrafts", {path()});
    ASSERT_EQ(child.readLine(), "ready");
    // Releases the child from hear(), so both processes now save every draft from revision 1.
    child.writeLine("go");
    QStringList parentWon;
    for (int i = 0; i < raceDrafts; ++i) {
        try {
            runTask(repo().save(Draft(raceId(i), std::nullopt, 1, QDateTime(), {.body = "parent"})));
            parentWon << raceId(i);
        } catch (const DraftChanged &) {
        }
    }
    const QByteArray childLine = child.readLine(30s);
    // An empty line means the child won nothing; splitting it would give one empty id.
    const QStringList childWon = childLine.isEmpty() ? QStringList() : QString::fromUtf8(childLine).split(',');
    EXPECT_EQ(child.waitForExit(), 0);

    for (int i = 0; i < raceDrafts; ++i) {
        const QString id = raceId(i);
        // Exactly one side won each id; the stored draft is at revision 2 with the winner's body
        // and has two outbox rows, the first save's and the winner's.
        EXPECT_NE(parentWon.contains(id), childWon.contains(id)) << id.toStdString();
        const std::optional<Draft> stored = find(id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->revision(), 2);
        EXPECT_EQ(stored->body(), parentWon.contains(id) ? "parent" : "child");
        EXPECT_EQ(outboxRows(id), 2);
    }
}

TEST_F(DraftStorage, TheFirstSaveWithAMailboxBindsTheDraftForGood)
{
    const Draft unbound = save(Draft("d1", std::nullopt, 0, QDateTime()));
    EXPECT_FALSE(unbound.mailbox());
    // Revision 1 is the unbound save's result, so this save succeeds and binds ann.
    const Draft bound = save(unbound.copyWith(1, QDateTime(), ann));
    EXPECT_EQ(bound.mailbox(), ann);
    // Saved again without one, it keeps its mailbox.
    const Draft again = save(Draft("d1", std::nullopt, 2, QDateTime()));
    EXPECT_EQ(again.mailbox(), ann);
    EXPECT_EQ(find("d1")->mailbox(), ann);

    // A different mailbox is refused; the draft and its three outbox rows, one per earlier save,
    // stay as they were.
    EXPECT_EQ(catchFailure([&] { save(again.copyWith(3, QDateTime(), bob)); }),
              stateFailure("This draft belongs to a different mailbox."));
    EXPECT_EQ(find("d1"), again);
    EXPECT_EQ(outboxRows("d1"), 3);
}

TEST_F(DraftStorage, RefusalsBeforeWritingLeaveNoTrace)
{
    const DraftAttachment stored = runTask(repo().addAttachment("a.txt", "abc"));
    // Same blob id with size 4 where 3 bytes are stored.
    const DraftAttachment resized(stored.id(), stored.name(), stored.sha256(), 4);
    const DraftAttachment missing(QString(32, 'f'), "b.txt", stored.sha256(), 3);
    // Each case must be refused before anything is written; the checks after the loop find no
    // draft, no outbox row and no event.
    const struct {
        const char *what;
        Draft draft;
        test::CaughtFailure expected;
    } cases[] = {
        {"empty id", Draft("", std::nullopt, 0, QDateTime()),
         {test::FailureKind::Argument, "A draft needs an ID and non-negative revision."}},
        {"negative revision", Draft("d1", std::nullopt, -1, QDateTime()),
         {test::FailureKind::Argument, "A draft needs an ID and non-negative revision."}},
        {"blob of another size", Draft("d1", std::nullopt, 0, QDateTime(), {.attachments = {resized}}),
         stateFailure("Download the attachment before saving this draft.")},
        {"blob not stored", Draft("d1", std::nullopt, 0, QDateTime(), {.attachments = {stored, missing}}),
         stateFailure("Download the attachment before saving this draft.")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(catchFailure([&] { save(c.draft); }), c.expected) << c.what;
    EXPECT_FALSE(find("d1"));
    EXPECT_EQ(outboxRows("d1"), 0);
    EXPECT_EQ(deliveredChanges(), 0);
    // The stored attachment alone saves, so the refusals came from the bad entries only.
    EXPECT_EQ(save(Draft("d1", std::nullopt, 0, QDateTime(), {.attachments = {stored}})).attachments(),
              QList<DraftAttachment>{stored});
}

TEST_F(DraftStorage, ListingIsNewestFirstAndHidesProviderDeletedDrafts)
{
    EXPECT_TRUE(runTask(repo().listDrafts()).isEmpty());
    const Draft older = save(Draft("older", std::nullopt, 0, QDateTime()));
    clock.advance(1s);
    save(Draft("newer", std::nullopt, 0, QDateTime()));
    clock.advance(1s);
    save(Draft("deleted", std::nullopt, 0, QDateTime()));
    // Newest updatedAt first; saving older again gives it the latest time and moves it to the
    // front.
    EXPECT_EQ(listedIds(), QStringList({"deleted", "newer", "older"}));
    clock.advance(1s);
    save(older);
    EXPECT_EQ(listedIds(), QStringList({"older", "deleted", "newer"}));

    // A route marked deleted hides the draft from both listing and find; deleted false keeps it
    // listed.
    writeRoute("deleted", 1, routeJson("deleted", true));
    writeRoute("newer", 1, routeJson("newer", false));
    EXPECT_EQ(listedIds(), QStringList({"older", "newer"}));
    EXPECT_FALSE(find("deleted"));
    EXPECT_FALSE(find("unknown"));
    writeRoute("newer", 1, routeJson("newer", std::nullopt)); // version 1: never deleted
    EXPECT_TRUE(find("newer"));

    // A damaged route fails the listing instead of being skipped.
    const struct {
        QString json;
        QString sentence;
    } damaged[] = {
        {"[]", "Invalid provider route."},
        {routeJson("newer", true).replace(R"("deleted":true)", R"("deleted":"yes")"), "Invalid provider draft route."},
        {routeJson("newer", std::nullopt).replace(R"("v":1)", R"("v":2)"), "Invalid provider draft route."},
        {routeJson("newer", true).replace(R"("v":2)", R"("v":1)"), "Invalid provider draft route."},
    };
    for (const auto &d : damaged) {
        writeRoute("newer", 1, d.json);
        EXPECT_EQ(catchFailure([&] { runTask(repo().listDrafts()); }), formatFailure(d.sentence)) << d.json.toStdString();
    }
}

TEST_F(DraftStorage, ARoutedDraftIsNotSavedThroughTheDeviceOutbox)
{
    // A route that does not read fails the save instead of letting the
    // draft through the outbox (routed saves: provider_draft_edits_test).
    const Draft stored = save(Draft("d1", ann, 0, QDateTime()));
    writeRoute("d1", 1, routeJson("d1", false));
    // The failure is a format failure, and the draft, its single outbox row and the event count
    // stay as the first save left them.
    EXPECT_EQ(catchFailure([&] { save(stored); }).kind, test::FailureKind::Format);
    EXPECT_EQ(find("d1"), stored);
    EXPECT_EQ(outboxRows("d1"), 1);
    EXPECT_EQ(deliveredChanges(), 1);
}

} // namespace
} // namespace veltrano
