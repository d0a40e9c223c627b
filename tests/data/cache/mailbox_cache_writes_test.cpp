/*
 * Tests MailboxCacheStore directly: revision checks, scope ownership, refresh tokens, the
 * plaintext size limit, and pruning of a scope's message lists by stored size. The fixture opens a
 * store on the fixture's file and registers kScope under kOwner before each test. write() always
 * passes the revision the store reports at that moment, so only requests built by hand test stale
 * revisions, while names() lists row names straight from the file.
 */
#include "mailbox_cache_fixture.h"

#include "data/cache/mailbox_cache_changed.h"

namespace veltrano::test {
namespace {

const QString kScope = QStringLiteral("scope");
const QString kOwner = QStringLiteral("owner");

// The write rules on the store itself, with lists of any size.
class MailboxCacheWrites : public MailboxCacheFixture {
protected:
    MailboxCacheWrites()
    {
        // Opened before registerScope, since writes need a scope that has an owner row.
        store = runTask(MailboxCacheStore::open(path(), vault(), clock, RandomSource::secure()));
        store->registerScope(kScope, kOwner);
    }

    // A list whose plaintext is exactly `bytes` long: ["xxx..."].
    static json::Json listOfPlaintextSize(qsizetype bytes) { return json::Json::array({std::string(bytes - 4, 'x')}); }

    // The expected revision is read immediately before writing, so this helper is never refused as
    // stale; the default list is a one-element array and no refresh token is passed.
    void write(const QString &name, const json::Json &list = json::Json::array({1}),
               std::optional<MailboxCacheRefresh> refresh = std::nullopt)
    {
        store->write({.scope = kScope,
                      .name = name,
                      .expectedRevision = store->revision(kScope, name),
                      .list = list,
                      .refresh = std::move(refresh)});
    }

    QStringList names()
    {
        QStringList names;
        // Sorted by name so tests can compare against a fixed list.
        auto select = inspect().prepare("SELECT name FROM snapshots ORDER BY name");
        while (select.step())
            names << select.text(0);
        return names;
    }

    std::unique_ptr<MailboxCacheStore> store;
};

TEST_F(MailboxCacheWrites, AWriteNeedsTheRevisionItReadAndAnOwnedScope)
{
    // Each write raises both the row's revision and the owner's generation by one, so four writes
    // give 4 and 4.
    for (int i = 0; i < 4; ++i)
        write("n", json::Json::array({i}));
    ASSERT_EQ(store->revision(kScope, "n"), 4);
    ASSERT_EQ(store->generation(kOwner), 4);

    // A stale revision (3 against 4) is refused with MailboxCacheChanged, whose failure reads like
    // a state error.
    const CaughtFailure changed = stateFailure("Offline copy changed. Retry later.");
    const auto stale = [&] {
        store->write({.scope = kScope, .name = "n", .expectedRevision = 3, .list = json::Json::array({9})});
    };
    EXPECT_EQ(catchFailure(stale), changed);
    EXPECT_THROW(stale(), MailboxCacheChanged);
    // "other" was never registered, so it has no owner and is refused with the same failure.
    const auto unowned = [&] {
        store->write({.scope = "other", .name = "n", .expectedRevision = 0, .list = json::Json::array()});
    };
    EXPECT_EQ(catchFailure(unowned), changed) << "a scope whose owner row is gone";

    // Neither refusal changed anything: the list is still [3] from the last loop write and there
    // is one row.
    EXPECT_EQ(store->revision(kScope, "n"), 4);
    EXPECT_EQ(store->read(kScope, "n").list, json::Json::array({3}));
    EXPECT_EQ(store->generation(kOwner), 4);
    EXPECT_EQ(store->usage().count, 1);
}

TEST_F(MailboxCacheWrites, ATokenMustBeThisStoresForThisScopeAndCurrent)
{
    // A second scope under the same owner, so the "another scope's" token shares owner and
    // generation but not scope.
    store->registerScope("second", kOwner);
    // A second store on the same file has its own id; a token from it is refused here.
    auto other = runTask(MailboxCacheStore::open(path(), vault(), clock, RandomSource::secure()));
    const std::int64_t now = store->generation(kOwner);
    struct Case {
        const char *name;
        MailboxCacheRefresh token;
        bool accepted;
    } const cases[] = {
        {"current", MailboxCacheRefresh(store->id(), kScope, kOwner, now), true},
        {"another store's", MailboxCacheRefresh(other->id(), kScope, kOwner, now), false},
        {"another scope's", MailboxCacheRefresh(store->id(), "second", kOwner, now), false},
        {"stale", MailboxCacheRefresh(store->id(), kScope, kOwner, now - 1), false},
        {"from the future", MailboxCacheRefresh(store->id(), kScope, kOwner, now + 1), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t before = store->generation(kOwner);
        const std::int64_t tokenBefore = c.token.generation();
        // A token whose store, scope or generation does not match makes the write fail.
        const CaughtFailure outcome = catchFailure([&] { write("n", json::Json::array(), c.token); });
        if (c.accepted) {
            EXPECT_EQ(outcome, noFailure());
            // An accepted write advances the token's generation with the owner's, so the same
            // token still matches for the next write of one refresh.
            EXPECT_EQ(c.token.generation(), before + 1) << "the token moves with its write";
            write("n", json::Json::array(), c.token);
            EXPECT_EQ(c.token.generation(), before + 2) << "and stays usable for the same refresh";
        } else {
            EXPECT_EQ(outcome, stateFailure("Offline copy changed. Retry later."));
            // A refused token and the owner generation both stay unchanged.
            EXPECT_EQ(c.token.generation(), tokenBefore);
            EXPECT_EQ(store->generation(kOwner), before);
        }
    }
}

TEST_F(MailboxCacheWrites, APlaintextOver8MiBIsRefusedBeforeTheFileIsTouched)
{
    // Exactly kMaxPlaintextBytes is accepted; one byte more is refused with usage, revision and
    // generation as they were.
    write("n", listOfPlaintextSize(MailboxSnapshotCipher::kMaxPlaintextBytes));
    const MailboxCacheUsage usage = store->usage();
    EXPECT_EQ(catchFailure([&] { write("n", listOfPlaintextSize(MailboxSnapshotCipher::kMaxPlaintextBytes + 1)); }),
              formatFailure("Offline snapshot too large."));
    EXPECT_EQ(store->usage(), usage);
    EXPECT_EQ(store->revision(kScope, "n"), 1);
    EXPECT_EQ(store->generation(kOwner), 1);
}

// The message lists of a scope stay within 64 MiB of stored text: the write
// that crosses the limit keeps its own list and deletes the least recently
// written ones; the folder list is not counted and never deleted.
TEST_F(MailboxCacheWrites, PruningPast64MiBRemovesTheOldestListsFirst)
{
    // 7,466,712 characters each once sealed: eight lists fit, nine do not.
    const json::Json big = listOfPlaintextSize(5'600'004);
    // The folder list is as big as a message list, yet never counts toward the limit or gets
    // pruned.
    write("folders", big);
    const auto writeAt = [&](const QString &name, int minute) {
        // Each write happens at its own minute, which orders the lists by when they were written.
        clock.setNow(QDateTime::fromSecsSinceEpoch(1'800'000'000 + 60 * minute, Qt::UTC));
        write(name, big);
    };
    for (int i = 0; i < 8; ++i)
        writeAt(QStringLiteral("list%1").arg(i), i);
    writeAt("list0", 8); // list0 is now the most recent
    // Eight lists take 59,733,696 characters, under 64 MiB (67,108,864); a ninth would make
    // 67,200,408, over it.
    EXPECT_EQ(names().size(), 9) << "eight lists and the folder list";

    // list8 is the ninth list, so the oldest by write time, list1 (minute 1), goes.
    writeAt("list8", 9);
    EXPECT_EQ(names(), QStringList({"folders", "list0", "list2", "list3", "list4", "list5", "list6", "list7", "list8"}))
        << "list1 was written least recently";

    // A clock set back does not cost the list just written its place.
    writeAt("list9", -60);
    EXPECT_EQ(names(), QStringList({"folders", "list0", "list3", "list4", "list5", "list6", "list7", "list8", "list9"}));
    // Usage counts every row, folder list included: 9 × 7,466,712 = 67,200,408.
    EXPECT_EQ(store->usage().bytes, 9 * 7'466'712);

    // Another scope's lists neither count nor go.
    store->registerScope("other", kOwner);
    // The new scope has one list, far under its own limit; with no pruning the store holds ten
    // rows.
    store->write({.scope = "other", .name = "x", .expectedRevision = 0, .list = big});
    EXPECT_EQ(store->usage().count, 10);
}

// The store keeps the lengths of its lists between writes; whatever another
// connection commits in between counts all the same.
TEST_F(MailboxCacheWrites, PruningCountsWhatOtherConnectionsWrote)
{
    const json::Json big = listOfPlaintextSize(5'600'004); // eight fit, nine do not
    // A second store on the same file writes rows this store did not write itself.
    auto other = runTask(MailboxCacheStore::open(path(), vault(), clock, RandomSource::secure()));
    const auto writeAt = [&](MailboxCacheStore &by, const QString &name, int minute) {
        clock.setNow(QDateTime::fromSecsSinceEpoch(1'800'000'000 + 60 * minute, Qt::UTC));
        by.write({.scope = kScope, .name = name, .expectedRevision = by.revision(kScope, name), .list = big});
    };
    for (int i = 0; i < 8; ++i)
        writeAt(*store, QStringLiteral("list%1").arg(i), i);
    // Nine lists after the other store's write, so that write prunes list0.
    writeAt(*other, "list8", 8);
    // This store must count list8, written by the other connection, so its own write prunes list1.
    writeAt(*store, "list9", 9);
    EXPECT_EQ(names(), QStringList({"list2", "list3", "list4", "list5", "list6", "list7", "list8", "list9"}))
        << "list0 went by the other connection's write, list1 by this one's";

    // Shrinking list2 to one character from outside leaves seven full lists plus list2, so list10
    // fits and nothing is pruned.
    inspect().run("UPDATE snapshots SET encrypted = 'x' WHERE name = 'list2'");
    writeAt(*store, "list10", 10);
    EXPECT_EQ(names().size(), 9) << "the shrunken list2 leaves room for list10";
}

} // namespace
} // namespace veltrano::test
