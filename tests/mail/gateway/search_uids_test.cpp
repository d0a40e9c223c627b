// Turning SEARCH answers into bounded UID lists.

#include "domain/mail_failure.h"
#include "mail/gateway/mail_gateway.h"
#include "support/caught_failure.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <chrono>

namespace veltrano::gateway {
namespace {

using test::catchFailure;
using test::CaughtFailure;
using test::FailureKind;

// The largest 32-bit UID, 4,294,967,295. The cases below use it both as a range end and as an
// after checkpoint.
constexpr quint32 kMaxUid = 4'294'967'295u;

// Lists every UID from `from` down to `to`, inclusive. For example, descending(8, 3) gives 8, 7,
// 6, 5, 4, 3, the order expected when ascending is false.
QList<quint32> descending(quint32 from, quint32 to)
{
    QList<quint32> out;
    for (quint64 uid = from; uid >= to; --uid)
        out.append(quint32(uid));
    return out;
}

// Lists every UID from `from` up to `to`, inclusive. The 64-bit counter lets the loop stop after
// kMaxUid instead of wrapping to 0 and never ending.
QList<quint32> ascending(quint32 from, quint32 to)
{
    QList<quint32> out;
    for (quint64 uid = from; uid <= to; ++uid)
        out.append(quint32(uid));
    return out;
}

TEST(SearchUids, ReducesAnswersToDistinctBoundedUids)
{
    // One SEARCH answer with its arguments. `after` is an exclusive lower bound, `limit` caps the
    // list, and `truncated` says that matching UIDs were left out.
    struct Case {
        const char *answer;
        qint64 after;
        bool ascending;
        int limit;
        QList<quint32> uids;
        bool truncated;
    };
    // Traced: "1:3,7" descending with limit 2 gives 7 and 3 and is truncated, since four UIDs
    // match. "7" with limit 1 fills the limit exactly and is not truncated. "1:10" after 10 leaves
    // nothing, and an empty result is not truncated.
    const Case cases[] = {
        {"1:3,7", 0, false, 100, {7, 3, 2, 1}, false},
        {"1:3,7", 0, false, 2, {7, 3}, true},
        {"5:1", 0, false, 100, {5, 4, 3, 2, 1}, false},
        {"1:5", 0, false, 100, {5, 4, 3, 2, 1}, false},
        {"3:5,4:8", 0, true, 100, ascending(3, 8), false},
        {"3:5,4:8", 0, false, 100, descending(8, 3), false},
        // Repeats, ranges inside ranges, and ranges given high to low.
        {"1:10,4:6,10,6:2,12", 0, false, 100, {12, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, false},
        {"20:30,25:26,1:5,8:9", 0, true, 100, ascending(1, 5) + QList<quint32>{8, 9} + ascending(20, 30), false},
        {"1:10", 5, true, 100, ascending(6, 10), false},
        {"1:10", 10, true, 100, {}, false},
        {"1:10", 5, false, 3, {10, 9, 8}, true},
        {"7", 0, false, 1, {7}, false},
        {"7,8", 0, true, 1, {7}, true},
        {"4294967295", 4'294'967'294, true, 1, {kMaxUid}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.answer << " after " << c.after << (c.ascending ? " asc" : " desc")
                                        << " limit " << c.limit);
        const UidSearch found = MailGateway::searchUids(QByteArrayView(c.answer), c.after, c.ascending, c.limit);
        EXPECT_EQ(found.uids, c.uids);
        EXPECT_EQ(found.truncated, c.truncated);
    }
}

TEST(SearchUids, RefusesMalformedOversizedAnswersAndOutOfRangeArguments)
{
    const CaughtFailure invalid{FailureKind::Other, QStringLiteral("Invalid search response.")};
    const CaughtFailure tooMany{FailureKind::Other,
                                QStringLiteral("Too many search matches. Add more detail to your search.")};
    struct Case {
        QByteArray answer;
        qint64 after;
        int limit;
        CaughtFailure failure;
    };
    // This is 524,288 copies of '1'. Adding ",1" makes the answer 524,290 characters, which is
    // refused as too many matches. The bare number stays within that length and fails only as a
    // value above the UID range.
    const QByteArray longest = QByteArray(524'287, '1').prepend('1'); // 524,288 characters
    const Case cases[] = {
        {"2:*", 0, 100, invalid},
        {"1:2:3", 0, 100, invalid},
        {"0", 0, 100, invalid},
        {"7,,8", 0, 100, invalid},
        {"", 0, 100, invalid},
        {"7,", 0, 100, invalid},
        {" 7", 0, 100, invalid},
        {"4294967296", 0, 100, invalid},
        {"1:99999999999", 0, 100, invalid},
        {"-1", 0, 100, invalid},
        {longest + ",1", 0, 100, tooMany},
        // A single number of 524,288 digits is too large, not too long.
        {longest, 0, 100, invalid},
        {"1", -1, 100, {FailureKind::Argument, QStringLiteral("after must lie from 0 to 4,294,967,295.")}},
        {"1", 4'294'967'296, 100, {FailureKind::Argument, QStringLiteral("after must lie from 0 to 4,294,967,295.")}},
        {"1", 0, 0, {FailureKind::Argument, QStringLiteral("limit must lie from 1 to 1,000.")}},
        {"1", 0, 1001, {FailureKind::Argument, QStringLiteral("limit must lie from 1 to 1,000.")}},
    };
    for (const Case &c : cases) {
        // Only the first 40 characters go into the trace, so the half-megabyte answer does not
        // flood the output.
        SCOPED_TRACE(c.answer.left(40).toStdString());
        EXPECT_EQ(catchFailure([&] { MailGateway::searchUids(c.answer, c.after, false, c.limit); }), c.failure);
    }
    // With the default after, order and limit, a UID of 0 still fails. The failure is not
    // transient, so retrying the same answer cannot succeed.
    try {
        MailGateway::searchUids("0");
        ADD_FAILURE() << "no failure";
    } catch (const MailFailure &failure) {
        EXPECT_FALSE(failure.transient());
    }
}

TEST(SearchUids, WorkDoesNotGrowWithTheWidthOfRanges)
{
    // The widest possible answers: were they expanded, each would take
    // minutes and gigabytes.
    const auto started = std::chrono::steady_clock::now();
    // Gives the top 1,000 of all possible UIDs, kMaxUid down to kMaxUid - 999. The result is
    // truncated because the rest of the range still matches.
    const UidSearch highest = MailGateway::searchUids("1:4294967295", 0, false, 1000);
    EXPECT_EQ(highest.uids, descending(kMaxUid, kMaxUid - 999));
    EXPECT_TRUE(highest.truncated);
    // The overlapping ranges merge. After 99,000, ascending keeps exactly the 1,000 UIDs from
    // 99,001 to 100,000, yet it is truncated because the reversed full range still holds higher
    // UIDs.
    const UidSearch lowest = MailGateway::searchUids("4294967295:1,1:100000", 99'000, true, 1000);
    EXPECT_EQ(lowest.uids, ascending(99'001, 100'000));
    EXPECT_TRUE(lowest.truncated);
    const UidSearch page = MailGateway::searchUids("1:100000", 0, false, 1000);
    EXPECT_EQ(page.uids, descending(100'000, 99'001));
    EXPECT_TRUE(page.truncated);
    // Expanded, the ranges would take minutes: a bound far above the work
    // done, that a loaded machine still meets.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

} // namespace
} // namespace veltrano::gateway
