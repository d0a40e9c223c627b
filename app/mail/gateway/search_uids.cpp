/*
 * Turns the text of an IMAP UID SEARCH answer into at most `limit` UIDs above `after`, without
 * ever expanding a whole range. rangesOf splits the answer at commas and parses each item with
 * uidOf into a range with its ends put in order. It then raises each range's lower end above
 * `after` and drops any range this leaves empty. searchUids sorts the ranges by one end and walks
 * them from the side the caller asked for. A moving boundary (`next` or `ceiling`) ensures that
 * overlapping ranges give each UID only once, and the walk stops after limit + 1 UIDs, the extra
 * one serving only to set `truncated`.
 */
#include "mail/gateway/search_uids.h"

#include "domain/mail_failure.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace veltrano::gateway {

namespace {

// Kept as quint64 so that after + 1 and range.upper + 1 cannot wrap, even at this value.
constexpr quint64 kMaxUid = std::numeric_limits<quint32>::max();

struct UidRange {
    quint64 lower;
    quint64 upper;
};

[[noreturn]] void invalidAnswer() { throw MailFailure(QStringLiteral("Invalid search response.")); }

// nz-number of at most 4,294,967,295, digits only.
quint64 uidOf(QByteArrayView digits)
{
    // Rejecting more than 10 digits up front keeps the loop from overflowing: ten nines is
    // 9,999,999,999, well inside quint64.
    if (digits.isEmpty() || digits.size() > 10)
        invalidAnswer();
    quint64 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            invalidAnswer();
        value = value * 10 + quint64(c - '0');
    }
    // Zero is not a UID, and neither is anything past the 32-bit range, such as 4294967296.
    if (value < 1 || value > kMaxUid)
        invalidAnswer();
    return value;
}

// The ranges of the answer with their lower ends raised above `after`;
// ranges left empty by that are dropped.
std::vector<UidRange> rangesOf(QByteArrayView answer, quint64 after)
{
    std::vector<UidRange> ranges;
    qsizetype start = 0;
    while (true) {
        qsizetype comma = answer.indexOf(',', start);
        // An empty item, as from ",," or a trailing comma, reaches uidOf empty and fails there.
        const QByteArrayView item = answer.sliced(start, (comma < 0 ? answer.size() : comma) - start);
        const qsizetype colon = item.indexOf(':');
        quint64 first = 0;
        quint64 second = 0;
        if (colon < 0) {
            first = second = uidOf(item);
        } else {
            first = uidOf(item.first(colon));
            second = uidOf(item.sliced(colon + 1)); // a second colon fails here
        }
        // Example with after 5: item "9:3" gives lower max(3, 6) = 6 and upper 9, so UIDs 6 to 9;
        // item "4" gives lower 6 above upper 4 and is dropped.
        const quint64 lower = std::max(std::min(first, second), after + 1);
        const quint64 upper = std::max(first, second);
        if (upper >= lower)
            ranges.push_back({lower, upper});
        if (comma < 0)
            return ranges;
        start = comma + 1;
    }
}

} // namespace

UidSearch searchUids(QByteArrayView answer, qint64 after, bool ascending, int limit)
{
    if (after < 0 || quint64(after) > kMaxUid)
        throw ArgumentError(QStringLiteral("after must lie from 0 to 4,294,967,295."));
    if (limit < 1 || limit > 1000)
        throw ArgumentError(QStringLiteral("limit must lie from 1 to 1,000."));
    // The length is bounded before parsing, so parsing work stays bounded too.
    if (answer.size() > kMaxSearchAnswerLength)
        throw MailFailure(QStringLiteral("Too many search matches. Add more detail to your search."));
    if (answer.isEmpty())
        invalidAnswer();

    std::vector<UidRange> ranges = rangesOf(answer, quint64(after));
    // One more than the limit, so that collected.size() > limit below shows that more UIDs
    // matched.
    const qsizetype wanted = qsizetype(limit) + 1;
    QList<quint32> collected;
    if (ascending) {
        std::stable_sort(ranges.begin(), ranges.end(),
                         [](const UidRange &a, const UidRange &b) { return a.lower < b.lower; });
        // `next` is one above the highest UID taken so far. Example: ranges 6:9 then 8:12 take 6
        // to 9, then start at 10 and take 10 to 12.
        quint64 next = quint64(after) + 1;
        for (const UidRange &range : ranges) {
            for (quint64 uid = std::max(range.lower, next); uid <= range.upper && collected.size() < wanted; ++uid)
                collected.append(quint32(uid));
            next = std::max(next, range.upper + 1);
            if (collected.size() >= wanted)
                break;
        }
    } else {
        std::stable_sort(ranges.begin(), ranges.end(),
                         [](const UidRange &a, const UidRange &b) { return a.upper > b.upper; });
        quint64 ceiling = kMaxUid; // the highest UID still free to take
        for (const UidRange &range : ranges) {
            // Clamping stops overlaps from repeating UIDs. Example: 20:30 then 25:28; the first
            // takes 30 down to 20 and leaves ceiling at 19, so the second has top 19, below its
            // lower 25, and adds nothing.
            const quint64 top = std::min(range.upper, ceiling);
            // The loop ends at range.lower, which is at least 1, so `uid` never wraps below zero.
            for (quint64 uid = top; uid >= range.lower && collected.size() < wanted; --uid)
                collected.append(quint32(uid));
            if (range.lower <= ceiling)
                ceiling = range.lower - 1; // lower >= 1, so no wrap
            // A ceiling of 0 means UID 1 was taken, so no later range can add anything.
            if (collected.size() >= wanted || ceiling == 0)
                break;
        }
    }
    UidSearch result;
    // Example: limit 3 with 4 UIDs collected sets truncated and cuts the list back to 3.
    result.truncated = collected.size() > limit;
    if (result.truncated)
        collected.resize(limit);
    result.uids = std::move(collected);
    return result;
}

} // namespace veltrano::gateway
