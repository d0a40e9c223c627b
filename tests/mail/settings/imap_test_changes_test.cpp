/*
 * Tests collectImapChanges, which pulls pages of settings records from a reader starting at a
 * checkpoint of UID validity and last UID, joins their records and returns the last page's
 * checkpoint. ScriptedReader replays fixed pages in order and logs the validity and UID that each
 * fetch asked from. A test can therefore check that each request resumes at the previous page's
 * checkpoint. The tests cover the page limit, the rules each page's checkpoint must keep, the
 * bounds on collected records and the interruption check.
 */
#include "support/async_test.h"
#include "support/caught_failure.h"
#include "mail/settings/imap_test_changes.h"
#include "data/gate/sync_operation_failures.h"

#include <gtest/gtest.h>

#include <vector>

namespace veltrano {
namespace {

using test::catchFailure;
using test::formatFailure;
using test::runTask;

// Hands out the scripted pages in order and notes what each fetch asked for.
struct ScriptedReader {
    ScriptedReader() = default;
    explicit ScriptedReader(std::vector<ImapTestChanges> scripted) : pages(std::move(scripted)) {}

    std::vector<ImapTestChanges> pages;
    std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>> requests;

    // The reader captures this, so the ScriptedReader must outlive it; pages.at throws if more
    // fetches are made than pages were scripted.
    ImapTestPageReader reader()
    {
        return [this](std::optional<std::int64_t> validity, std::int64_t after) -> QCoro::Task<ImapTestChanges> {
            requests.emplace_back(validity, after);
            co_return pages.at(requests.size() - 1);
        };
    }
};

// Records default to one "r", so a page carries a record unless it is given {}.
ImapTestChanges page(std::int64_t validity, std::int64_t lastUid, bool hasMore, QStringList records = {"r"})
{
    return {std::move(records), validity, lastUid, hasMore};
}

const QString kUnsound = QStringLiteral("Settings history changed or its checkpoint did not advance. Retry the read.");

TEST(CollectImapChangesTest, FollowsPagesFromTheCheckpoint)
{
    // The first fetch starts from the checkpoint passed in, 4/10; the second resumes from the
    // first page's 4/12.
    ScriptedReader script({page(4, 12, true, {"a", "b"}), page(4, 15, false, {"c"})});
    const ImapTestChanges all = runTask(collectImapChanges(script.reader(), 4, 10));
    EXPECT_EQ(all.records, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(all.uidValidity, 4);
    EXPECT_EQ(all.lastUid, 15);
    EXPECT_FALSE(all.hasMore);
    EXPECT_EQ(script.requests,
              (std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>>{{4, 10}, {4, 12}}));

    // 127 pages that say more follow, then a last one.
    ScriptedReader long127;
    // 128 pages pass when the last one says no more follow. When the 128th page still says more,
    // the read fails, so collection stops at that page count.
    for (int n = 1; n <= 127; ++n)
        long127.pages.push_back(page(1, n, true));
    long127.pages.push_back(page(1, 127, false, {}));
    EXPECT_EQ(runTask(collectImapChanges(long127.reader(), std::nullopt, 0)).records.size(), 127);

    ScriptedReader long128;
    for (int n = 1; n <= 128; ++n)
        long128.pages.push_back(page(1, n, true));
    EXPECT_EQ(catchFailure([&] { runTask(collectImapChanges(long128.reader(), std::nullopt, 0)); }),
              formatFailure("Settings history is still changing. Retry the read."));
}

TEST(CollectImapChangesTest, RefusesPagesThatBreakTheCheckpoint)
{
    // The checkpoint is 4/10. A new validity marks a recreated folder, and its first page may
    // carry any lastUid. With the same validity, a page must not go behind 10, and a page that
    // says more must both advance lastUid and carry records. Validity 0 and values of 2^32 or more
    // are refused.
    const struct {
        std::vector<ImapTestChanges> pages;
        bool sound;
    } cases[] = {
        {{page(5, 0, false, {})}, true},              // recreated folder: any lastUid on the first page
        {{page(4, 10, false, {})}, true},             // nothing new
        {{page(4, 9, false)}, false},                 // behind the checkpoint
        {{page(4, 10, true)}, false},                 // more, but no progress
        {{page(4, 11, true, {}), page(4, 12, false)}, false}, // more, but empty
        {{page(5, 3, true), page(6, 4, false)}, false},       // validity changed between pages
        {{page(0, 11, false)}, false},
        {{page(4294967296, 11, false)}, false},
        {{page(4, 4294967296, false)}, false},
    };
    for (const auto &c : cases) {
        ScriptedReader script(c.pages);
        EXPECT_EQ(catchFailure([&] { runTask(collectImapChanges(script.reader(), 4, 10)); }),
                  c.sound ? test::noFailure() : formatFailure(kUnsound))
            << c.pages.front().uidValidity << "/" << c.pages.front().lastUid;
    }
}

TEST(CollectImapChangesTest, BoundsTheCollectedHistory)
{
    const QString limit =
        QStringLiteral("Settings history exceeds this development version’s storage limit. Saved history has been retained.");
    QStringList many;
    // 4,096 records pass and 4,097 fail. 512 records of 8,192 characters pass and 513 fail,
    // although 513 is far under the count bound, so total size is bounded too.
    for (int n = 0; n < 4097; ++n)
        many.append(QStringLiteral("e"));
    QStringList large;
    for (int n = 0; n < 513; ++n)
        large.append(QString(8192, u'e'));
    for (const auto &[records, failure] :
         {std::pair{QStringList{QString(8192, u'e')}, test::noFailure()},
          std::pair{QStringList{QString(8193, u'e')}, formatFailure(limit)},
          std::pair{many.mid(0, 4096), test::noFailure()}, std::pair{many, formatFailure(limit)},
          std::pair{large.mid(0, 512), test::noFailure()}, std::pair{large, formatFailure(limit)}}) {
        ScriptedReader script({page(1, 1, false, records)});
        EXPECT_EQ(catchFailure([&] { runTask(collectImapChanges(script.reader(), std::nullopt, 0)); }), failure)
            << records.size();
    }

    // The check returns true on its first call and false on its second. One fetch is made, and the
    // collection still throws SyncOperationInterrupted even though that page said no more follow.
    int calls = 0;
    ScriptedReader script({page(1, 1, false)});
    EXPECT_THROW(runTask(collectImapChanges(script.reader(), std::nullopt, 0, [&] { return ++calls < 2; })),
                 SyncOperationInterrupted);
    EXPECT_EQ(script.requests.size(), 1u);
}

} // namespace
} // namespace veltrano
