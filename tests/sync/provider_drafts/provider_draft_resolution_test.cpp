// Settling competing provider versions of a draft: two or more devices edit
// the same draft concurrently; the user keeps one version on one device,
// whose merge then supersedes every head for all of them.

#include "provider_import_fixture.h"

namespace veltrano {
namespace {

using test::catchFailure;
using test::runTask;
using test::stateFailure;

class Resolution : public test::ProviderImport {
protected:
    // A writes "first", B adopts it, then both edit it: A's edit and B's edit
    // are the two heads.
    void SetUp() override
    {
        ProviderImport::SetUp();
        first = saveOnA("d1", "first");
        localB = adoptOnB(*first).id();
        onA = saveOnA("d1", "A's words");
        saveOn(b(), localB, "B's words");
        onB = stage(b(), localB);
    }
    Draft saveOn(SqliteDraftRepository &device, const QString &id, const QString &body)
    {
        const Draft stored = *runTask(device.findById(id));
        return runTask(device.save(Draft(id, mailbox, stored.revision(), QDateTime(),
                                         {.to = "bob@example.org", .subject = "Plans", .body = body})));
    }
    QList<ProviderDraftContents> versions(const ProviderDraftIndex &at) const
    {
        return versionsOf(at, first->draftId());
    }
    // Another device takes the first version, as it did before the others
    // edited it.
    void adoptFirst(SqliteDraftRepository &device)
    {
        const ProviderDraftIndex early(target, {ProviderDraftRevision(1, first->draftId(), first->revision(), {},
                                                                      first->clock(), false)});
        runTask(ProviderDraftImport(device).adoptProviderDraft(early, ProviderDraftMime::restore(*first)));
    }
    ProviderDraftRoute routeOf(SqliteDraftRepository &device, const QString &id)
    {
        return *device.providerLedger().readRoute(id);
    }
    ProviderEditRecord editOf(SqliteDraftRepository &device)
    {
        const QList<ProviderEditRecord> edits = device.pendingProviderEdits(mailbox, 10);
        EXPECT_EQ(edits.size(), 1);
        return edits.front();
    }

    std::optional<ProviderDraftUpload> first;
    std::optional<ProviderDraftUpload> onA;
    std::optional<ProviderDraftUpload> onB;
    QString localB;
};

TEST_F(Resolution, EachDeviceKeepsOneVersionAndTheMergeSupersedesBothHeads)
{
    const ProviderDraftIndex conflict = index();
    ASSERT_EQ(conflict.headsOf(first->draftId())->size(), 2);

    // B takes A's version. B's own head is also its local marker: listed once.
    const ProviderDraftRoute reviewed = routeOf(b(), localB);
    ASSERT_EQ(reviewed.revision, onB->revision());
    const Draft merged = runTask(ProviderDraftImport(b()).resolveProviderDraftUsingRemote(
        localB, reviewed.sourceRevision, conflict, versions(conflict), onA->revision()));
    EXPECT_EQ(merged.body(), "A's words");
    EXPECT_EQ(merged.revision(), reviewed.sourceRevision + 1);
    const ProviderEditRecord edit = editOf(b());
    QStringList expectedParents{onB->revision()};
    for (const ProviderDraftRevision &head : *conflict.headsOf(first->draftId())) {
        if (head.revision() != onB->revision())
            expectedParents.append(head.revision());
    }
    EXPECT_EQ(edit.parents, expectedParents);
    EXPECT_EQ(edit.clock.compare(*onA->clock()), DraftClockOrder::after);
    EXPECT_EQ(edit.clock.compare(*onB->clock()), DraftClockOrder::after);
    const ProviderDraftUpload mergedUpload = stage(b(), localB);

    // A single head again: A adopts B's merge, which holds A's own words.
    const ProviderDraftIndex after = index();
    ASSERT_EQ(after.headsOf(first->draftId())->size(), 1);
    EXPECT_EQ(adoptOn(a(), mergedUpload).body(), "A's words");
}

TEST_F(Resolution, KeepingTheLocalVersionAdvancesTheClockOverAllHeads)
{
    const ProviderDraftIndex conflict = index();
    const ProviderDraftRoute reviewed = routeOf(a(), "d1");
    const Draft kept = runTask(ProviderDraftImport(a()).resolveProviderDraftKeepingLocal(
        "d1", reviewed.sourceRevision, conflict, versions(conflict)));
    EXPECT_EQ(kept.body(), "A's words");
    const ProviderDraftRoute route = routeOf(a(), "d1");
    EXPECT_FALSE(route.deleted);
    EXPECT_EQ(route.clock.counter(reviewed.writer), reviewed.clock.counter(reviewed.writer) + 1);
    EXPECT_EQ(route.clock.counter(routeOf(b(), localB).writer), onB->clock()->counter(routeOf(b(), localB).writer));
    EXPECT_EQ(editOf(a()).parents.first(), onA->revision());
    EXPECT_EQ(editOf(a()).parents.size(), 2);
}

TEST_F(Resolution, RefusalsWriteNothing)
{
    const ProviderDraftIndex conflict = index();
    const QList<ProviderDraftContents> all = versions(conflict);
    const std::int64_t reviewed = routeOf(b(), localB).sourceRevision;
    const QList<ProviderDraftContents> doubled{all.front(), all.front()};
    const QList<ProviderDraftContents> missing{all.front()};
    struct Case {
        const char *name;
        std::function<void()> run;
        test::CaughtFailure expected;
    };
    ProviderDraftImport import(b());
    const QList<Case> cases{
        {"same version twice",
         [&] { runTask(import.resolveProviderDraftKeepingLocal(localB, reviewed, conflict, doubled)); },
         stateFailure("Review every current provider version first.")},
        {"one head missing",
         [&] { runTask(import.resolveProviderDraftUsingRemote(localB, reviewed, conflict, missing, onA->revision())); },
         stateFailure("Review every current provider version first.")},
        {"an unknown choice",
         [&] { runTask(import.resolveProviderDraftUsingRemote(localB, reviewed, conflict, all, first->revision())); },
         stateFailure("Choose a visible reviewed provider version.")},
        {"an older reviewed revision",
         [&] { runTask(import.resolveProviderDraftKeepingLocal(localB, reviewed - 1, conflict, all)); },
         stateFailure("The draft changed after conflict review.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(catchFailure(c.run), c.expected);
        EXPECT_EQ(routeOf(b(), localB).sourceRevision, reviewed);
    }
}

TEST_F(Resolution, AComposerSaveAfterTheReviewWasLoadedWins)
{
    const ProviderDraftIndex conflict = index();
    const ProviderDraftRoute reviewed = routeOf(b(), localB);
    // The composer saves while the user is choosing.
    const Draft saved = saveOn(b(), localB, "typed meanwhile");
    EXPECT_TRUE(test::refusedAsChanged(
        [&] {
            runTask(ProviderDraftImport(b()).resolveProviderDraftUsingRemote(
                localB, reviewed.sourceRevision, conflict, versions(conflict), onA->revision()));
        },
        QStringLiteral("The draft changed after conflict review.")));
    EXPECT_EQ(runTask(b().findById(localB))->body(), "typed meanwhile");
    EXPECT_EQ(runTask(b().findById(localB))->revision(), saved.revision());
}

TEST_F(Resolution, AtMostSixteenParents)
{
    // B adopts the first version too and edits it without uploading: its
    // marker is no head. Fifteen other devices each add one head.
    std::vector<std::unique_ptr<QTemporaryDir>> folders;
    std::vector<std::unique_ptr<SqliteDraftRepository>> devices;
    const auto addHead = [&](int n) {
        folders.push_back(std::make_unique<QTemporaryDir>());
        devices.push_back(std::make_unique<SqliteDraftRepository>(
            folders.back()->filePath(QStringLiteral("veltrano.db")), cipher, clock));
        SqliteDraftRepository &device = *devices.back();
        adoptFirst(device);
        saveOn(device, localB, QStringLiteral("device %1").arg(n));
        stage(device, localB);
    };
    // A third local copy that joins later (so its marker is no head either).
    QTemporaryDir cFolder;
    SqliteDraftRepository c(cFolder.filePath(QStringLiteral("veltrano.db")), cipher, clock);
    adoptFirst(c);
    saveOn(c, localB, "C's words");
    // Two heads so far (A's and B's); 13 more make 15, plus C's marker: 16.
    for (int n = 0; n < 13; ++n)
        addHead(n);
    ProviderDraftIndex at = index();
    ASSERT_EQ(at.headsOf(first->draftId())->size(), 15);
    const ProviderDraftRoute cRoute = *c.providerLedger().readRoute(localB);
    EXPECT_EQ(runTask(ProviderDraftImport(c).resolveProviderDraftKeepingLocal(localB, cRoute.sourceRevision, at,
                                                                              versions(at)))
                  .body(),
              "C's words");
    EXPECT_EQ(c.pendingProviderEdits(mailbox, 10).front().parents.size(), 16);

    // One more head: a device whose marker is no head now lists 17.
    addHead(13);
    at = index();
    QTemporaryDir dFolder;
    SqliteDraftRepository d(dFolder.filePath(QStringLiteral("veltrano.db")), cipher, clock);
    adoptFirst(d);
    saveOn(d, localB, "D's words");
    const ProviderDraftRoute dRoute = *d.providerLedger().readRoute(localB);
    EXPECT_EQ(catchFailure([&] {
                  runTask(ProviderDraftImport(d).resolveProviderDraftKeepingLocal(localB, dRoute.sourceRevision, at,
                                                                                  versions(at)));
              }),
              stateFailure("Too many competing versions to resolve together."));
    EXPECT_TRUE(d.pendingProviderEdits(mailbox, 10).front().parents.size() == 1);
}

} // namespace
} // namespace veltrano
