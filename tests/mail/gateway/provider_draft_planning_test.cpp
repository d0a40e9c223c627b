// The checks that need no server: each page of the draft index against its
// cursor, and which Drafts-folder copies an index proves superseded.

#include "mail/drafts/provider_draft_reviewed.h"
#include "mail/gateway/mail_gateway.h"
#include "support/caught_failure.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::gateway {
namespace {

using test::catchFailure;
using test::noFailure;

QString m(int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')); }
QString w(char c) { return QString(32, QLatin1Char(c)); }

const DraftMailbox mailbox("imap.example.com", 993, false, "ann");
const ProviderDraftTarget drafts(mailbox, "Drafts", 7);
const ProviderDraftTarget history(mailbox, "Veltrano Draft History", 3);

ProviderDraftRevision rev(std::int64_t uid, int draft, int revision, QList<int> parents,
                          std::optional<DraftClock::Counters> clock, bool deleted = false,
                          std::optional<ProviderDraftTarget> source = std::nullopt)
{
    QStringList markers;
    for (int p : parents)
        markers << m(p);
    return ProviderDraftRevision(uid, m(draft), m(revision), markers,
                                 clock ? std::optional(DraftClock(*clock)) : std::nullopt, deleted, source);
}

test::CaughtFailure mailFailure(const char *sentence) { return {test::FailureKind::Other, QString::fromUtf8(sentence)}; }

TEST(ProviderDraftPages, EveryPageIsCheckedAgainstItsCursor)
{
    const auto page = [](QList<std::int64_t> uids, std::int64_t lastUid, bool hasMore,
                         const ProviderDraftTarget &target = drafts) {
        ProviderDraftPage p{target, {}, lastUid, hasMore};
        int n = 0;
        for (std::int64_t uid : uids) {
            ++n;
            p.revisions << rev(uid, n, 100 + n, {}, DraftClock::Counters{{w('a'), 1}});
        }
        return p;
    };
    QList<std::int64_t> fifty;
    for (int i = 1; i <= 50; ++i)
        fifty << 100 + i;
    struct Case {
        const char *name;
        ProviderDraftPage page;
        std::int64_t cursor;
        bool yahoo;
        test::CaughtFailure expected;
    };
    const QList<Case> cases{
        {"a full page with more", page(fifty, 150, true), 100, false, noFailure()},
        {"the last page", page({151}, 151, false), 150, false, noFailure()},
        {"an empty folder", page({}, 0, false), 0, false, noFailure()},
        {"an empty page with more, Yahoo", page({}, 150, true), 100, true, noFailure()},
        {"an empty page with more elsewhere", page({}, 150, true), 100, false, mailFailure("Invalid draft history page.")},
        {"another target", page({5}, 5, false, history), 0, false, mailFailure("Invalid draft history page.")},
        {"cursor moved back", page({}, 4, false), 5, false, mailFailure("Invalid draft history page.")},
        {"more but no progress", page({}, 5, true), 5, true, mailFailure("Invalid draft history page.")},
        {"51 revisions", page(fifty + QList<std::int64_t>{151}, 151, false), 100, false,
         mailFailure("Invalid draft history page.")},
        {"a UID at the cursor", page({5, 6}, 6, false), 5, false, mailFailure("Draft history did not advance.")},
        {"falling UIDs", page({8, 7}, 8, false), 5, false, mailFailure("Draft history did not advance.")},
        {"cursor past the last revision", page({6}, 9, false), 5, false, mailFailure("Draft history cursor mismatch.")},
        {"cursor past the last revision, Yahoo", page({6}, 9, false), 5, true, noFailure()},
        {"cursor before the last revision", page({6, 8}, 7, false), 5, true,
         mailFailure("Draft history cursor mismatch.")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(catchFailure([&] { ProviderDraftHistory::checkPage(c.page, drafts, c.cursor, c.yahoo); }), c.expected)
            << c.name;
    }
}

QList<std::int64_t> prunable(const QList<ProviderDraftRevision> &records, int max = 10, const QSet<QString> &kept = {})
{
    return MailGateway::providerDraftPrunableUids(ProviderDraftIndex(drafts, records), max, kept);
}

TEST(ProviderDraftPruningPlan, OnlyProvenSupersededCopiesArePrunable)
{
    using C = DraftClock::Counters;
    // Linear r1 -> r2 -> r3, one copy each.
    EXPECT_EQ(prunable({rev(1, 1, 11, {}, C{{w('a'), 1}}), rev(2, 1, 12, {11}, C{{w('a'), 2}}),
                        rev(3, 1, 13, {12}, C{{w('a'), 3}})}),
              (QList<std::int64_t>{1, 2}));
    // A live head at UIDs 5, 9 and 12: the newest copy stays.
    EXPECT_EQ(prunable({rev(5, 1, 11, {}, C{{w('a'), 1}}), rev(12, 1, 11, {}, C{{w('a'), 1}}),
                        rev(9, 1, 11, {}, C{{w('a'), 1}})}),
              (QList<std::int64_t>{5, 9}));
    // Every copy of a deletion head stays (it is archived first), and the
    // deletion record in the history folder is never a Drafts UID.
    EXPECT_EQ(prunable({rev(1, 1, 11, {}, C{{w('a'), 1}}), rev(20, 1, 12, {11}, C{{w('a'), 2}}, true),
                        rev(21, 1, 12, {11}, C{{w('a'), 2}}, true), rev(4, 1, 12, {11}, C{{w('a'), 2}}, true, history)}),
              (QList<std::int64_t>{1}));
    // Concurrent heads both stay.
    EXPECT_EQ(prunable({rev(1, 1, 11, {}, C{{w('a'), 1}}), rev(2, 1, 12, {11}, C{{w('a'), 2}}),
                        rev(3, 1, 13, {11}, C{{w('a'), 1}, {w('b'), 1}})}),
              (QList<std::int64_t>{1}));
    // A history without clocks is never pruned.
    EXPECT_TRUE(prunable({rev(1, 1, 11, {}, std::nullopt), rev(2, 1, 12, {11}, std::nullopt)}).isEmpty());

    // 25 prunable UIDs: the 10 smallest now, the next 10 in the next pass.
    QList<ProviderDraftRevision> long_;
    for (int i = 1; i <= 26; ++i)
        long_ << rev(i, 1, 100 + i, i == 1 ? QList<int>{} : QList<int>{99 + i}, C{{w('a'), i}});
    QList<std::int64_t> first, second;
    for (int i = 1; i <= 10; ++i) {
        first << i;
        second << 10 + i;
    }
    EXPECT_EQ(prunable(long_), first);
    EXPECT_EQ(prunable(long_.mid(10)), second);
    EXPECT_EQ(prunable(long_, 100).size(), 25);

    for (const int bad : {0, 101})
        EXPECT_EQ(catchFailure([&] { prunable(long_, bad); }).kind, test::FailureKind::Argument) << bad;
}

// Only versions that a later revision supersedes together with a version
// concurrent with them count as reviewed, each dated by the earliest such
// revision; what a review keeps is pruned like any head's older copies.
TEST(ProviderDraftPruningPlan, VersionsAReviewReplacedStayWhileTheReviewIsRecent)
{
    using C = DraftClock::Counters;
    const QString a = w('a');
    const QString b = w('b');
    // r1 (11), then A's 12 and B's 13 at once, the review's 14 over both,
    // and a later edit 15.
    const QList<ProviderDraftRevision> reviewedThenEdited{
        rev(1, 1, 11, {}, C{{a, 1}}),         rev(2, 1, 12, {11}, C{{a, 2}}),
        rev(3, 1, 13, {11}, C{{a, 1}, {b, 1}}), rev(4, 1, 14, {12, 13}, C{{a, 3}, {b, 1}}),
        rev(5, 1, 15, {14}, C{{a, 4}, {b, 1}}),
    };
    struct Case {
        const char *name;
        QList<ProviderDraftRevision> records;
        QStringList reviewRecords;
        QSet<QString> keptWhileRecent;
    };
    const QList<Case> cases{
        {"a review, then an edit", reviewedThenEdited, {m(14)}, {m(12), m(13), m(14)}},
        {"the review is still the head", reviewedThenEdited.mid(0, 4), {m(14)}, {m(12), m(13)}},
        {"a conflict not yet reviewed", reviewedThenEdited.mid(0, 3), {}, {}},
        {"a linear history", {rev(1, 1, 11, {}, C{{a, 1}}), rev(2, 1, 12, {11}, C{{a, 2}})}, {}, {}},
        // The deletion the review recorded over its unsent combined revision.
        {"a review that deleted the draft",
         {rev(2, 1, 12, {11}, C{{a, 2}}), rev(3, 1, 13, {11}, C{{a, 1}, {b, 1}}),
          rev(4, 1, 16, {14}, C{{a, 4}, {b, 1}}, true)},
         {m(16)},
         {m(12), m(13)}},
        // B edited twice before the review: its first edit was concurrent
        // with A's too and stays with the rest.
        {"an intermediate version",
         {rev(2, 1, 12, {11}, C{{a, 2}}), rev(3, 1, 13, {11}, C{{a, 1}, {b, 1}}),
          rev(6, 1, 17, {13}, C{{a, 1}, {b, 2}}), rev(7, 1, 14, {12, 17}, C{{a, 3}, {b, 2}})},
         {m(14)},
         {m(12), m(13), m(17)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProviderDraftReviewed reviewed(ProviderDraftIndex(drafts, c.records));
        EXPECT_EQ(reviewed.reviewRecords(), c.reviewRecords);
        const QSet<QString> recent(c.reviewRecords.begin(), c.reviewRecords.end());
        QSet<QString> expected = c.keptWhileRecent;
        if (!expected.isEmpty())
            expected.unite(recent);
        EXPECT_EQ(reviewed.kept(recent), expected);
        EXPECT_TRUE(reviewed.kept({}).isEmpty());
    }

    // While the review is recent only r1 goes; afterwards everything but
    // the head.
    const ProviderDraftReviewed reviewed(ProviderDraftIndex(drafts, reviewedThenEdited));
    EXPECT_EQ(prunable(reviewedThenEdited, 10, reviewed.kept({m(14)})), (QList<std::int64_t>{1}));
    EXPECT_EQ(prunable(reviewedThenEdited, 10, reviewed.kept({})), (QList<std::int64_t>{1, 2, 3, 4}));
    // A kept version keeps only its newest copy.
    QList<ProviderDraftRevision> twoCopies = reviewedThenEdited;
    twoCopies << rev(9, 1, 12, {11}, C{{a, 2}});
    EXPECT_EQ(prunable(twoCopies, 10, reviewed.kept({m(14)})), (QList<std::int64_t>{1, 2}));

    // Old enough: arrived before the day thirty days back.
    EXPECT_EQ(ProviderDraftReviewed::cutoff(QDateTime(QDate(2026, 3, 31), QTime(0, 30), Qt::UTC)), QDate(2026, 3, 1));
    EXPECT_EQ(ProviderDraftReviewed::cutoff(QDateTime(QDate(2026, 3, 31), QTime(0, 30), QTimeZone(3600))),
              QDate(2026, 2, 28));
}

} // namespace
} // namespace veltrano::gateway
