/*
 * Checks the per-account cache of folder role ids. It holds at most 32 accounts and, once full,
 * drops the earliest stored entry on any store. An entry is fresh only for ages from 0 up to just
 * under 900 seconds after its store time, and only while its role map is not empty.
 */
#include "mail/graph/graph_folder_roles.h"

#include <gtest/gtest.h>

namespace veltrano::graph {
namespace {

const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
const GraphFolderRoleIds roles{{"inbox-id", "inbox"}};

// Trace: a0..a31 fill all 32 slots, and storing a5 again still drops a0, leaving 31. Then a32
// brings the count back to 32, and a33 drops a1, the earliest entry left.
TEST(GraphFolderRoleCache, HoldsThirtyTwoAccountsDroppingTheEarliestStored)
{
    GraphFolderRoleCache cache;
    for (int i = 0; i < 32; ++i)
        cache.store(QStringLiteral("a%1").arg(i), roles, start);
    // Storing an account held already replaces it in place; 32 entries were
    // held, so the earliest stored goes first all the same.
    cache.store("a5", {{"other", "trash"}}, start.addSecs(1));
    EXPECT_EQ(cache.size(), 31);
    EXPECT_FALSE(cache.fresh("a0", start));
    EXPECT_EQ(cache.fresh("a5", start.addSecs(1)), (GraphFolderRoleIds{{"other", "trash"}}));

    cache.store("a32", roles, start);
    cache.store("a33", roles, start);
    EXPECT_EQ(cache.size(), 32);
    EXPECT_FALSE(cache.fresh("a1", start));
    EXPECT_TRUE(cache.fresh("a2", start));
    EXPECT_TRUE(cache.fresh("a33", start));
}

TEST(GraphFolderRoleCache, FreshForLessThanNineHundredSeconds)
{
    GraphFolderRoleCache cache;
    cache.store("a", roles, start);
    cache.store("empty", {}, start);
    const struct {
        qint64 ageMs;
        bool fresh;
    } cases[] = {{0, true}, {899'999, true}, {900'000, false}, {-1, false}};
    for (const auto &c : cases)
        EXPECT_EQ(cache.fresh("a", start.addMSecs(c.ageMs)).has_value(), c.fresh) << c.ageMs;
    // A stored but empty role map counts as not fresh, the same as an account never stored.
    EXPECT_FALSE(cache.fresh("empty", start));
    EXPECT_FALSE(cache.fresh("unknown", start));
}

} // namespace
} // namespace veltrano::graph
