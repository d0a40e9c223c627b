/*
 * Builds, parses, tests and prints IMAP sequence sets kept as a list of ranges in the order given.
 * kStar is 0, which parseSeqNumber never returns for a number, so it cannot be confused with one.
 * add() and parse() keep ranges unsorted and unmerged, while fromNumbers sorts and joins;
 * contains() reads "*" as the largest 32-bit number.
 */
#include "mail/imap/sequence_set.h"

#include "mail/imap/imap_value.h"

#include <algorithm>
#include <limits>

namespace veltrano::imap {

namespace {

constexpr quint64 kMaxNumber = std::numeric_limits<quint32>::max();

// seq-number = nz-number / "*"; nz-number = digit-nz *DIGIT
std::optional<quint32> parseSeqNumber(QByteArrayView text)
{
    if (text == "*")
        return SequenceSet::kStar;
    // A leading '0' refuses both "0" and padded forms such as "007".
    if (text.startsWith('0'))
        return std::nullopt;
    const auto value = parseNumber(text, kMaxNumber);
    return value ? std::optional<quint32>(quint32(*value)) : std::nullopt;
}

quint64 effective(quint32 n) { return n == SequenceSet::kStar ? kMaxNumber : n; }

void appendNumber(QByteArray &out, quint32 n)
{
    if (n == SequenceSet::kStar)
        out.append('*');
    else
        out.append(QByteArray::number(n));
}

} // namespace

SequenceSet SequenceSet::single(quint32 number) { return range(number, number); }

SequenceSet SequenceSet::range(quint32 first, quint32 last)
{
    SequenceSet set;
    set.add({first, last});
    return set;
}

SequenceSet SequenceSet::fromNumbers(QList<quint32> numbers)
{
    std::sort(numbers.begin(), numbers.end());
    // After sorting, kStar (0) comes first and is skipped. {7, 1, 2, 3} gives 1:1, grown to 1:3,
    // then 7:7; the widening to 64 bits keeps 4294967295 + 1 from wrapping to 0.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    SequenceSet set;
    for (quint32 n : numbers) {
        if (n == kStar)
            continue;
        if (!set._ranges.isEmpty() && quint64(set._ranges.last().last) + 1 == n)
            set._ranges.last().last = n;
        else
            set._ranges.append({n, n});
    }
    return set;
}

std::optional<SequenceSet> SequenceSet::parse(QByteArrayView text)
{
    SequenceSet set;
    qsizetype start = 0;
    // The loop runs while start <= size, so empty text and a trailing comma each yield an empty
    // item, which parseSeqNumber refuses.
    while (start <= text.size()) {
        qsizetype comma = text.indexOf(',', start);
        if (comma < 0)
            comma = text.size();
        const QByteArrayView item = text.sliced(start, comma - start);
        const qsizetype colon = item.indexOf(':');
        std::optional<quint32> first, last;
        if (colon < 0) {
            first = last = parseSeqNumber(item);
        } else {
            first = parseSeqNumber(item.first(colon));
            last = parseSeqNumber(item.sliced(colon + 1));
        }
        if (!first || !last)
            return std::nullopt;
        set._ranges.append({*first, *last});
        start = comma + 1;
    }
    return set;
}

bool SequenceSet::contains(quint32 number) const
{
    if (number == kStar)
        return false;
    for (const Range &r : _ranges) {
        // The ends are ordered first, so "*:5" and "5:*" both cover 5..4294967295.
        const quint64 lo = std::min(effective(r.first), effective(r.last));
        const quint64 hi = std::max(effective(r.first), effective(r.last));
        if (number >= lo && number <= hi)
            return true;
    }
    return false;
}

QByteArray SequenceSet::toString() const
{
    QByteArray out;
    for (const Range &r : _ranges) {
        if (!out.isEmpty())
            out.append(',');
        appendNumber(out, r.first);
        // A range of one number is written as that number alone.
        if (r.last != r.first) {
            out.append(':');
            appendNumber(out, r.last);
        }
    }
    return out;
}

SequenceSet &SequenceSet::add(Range range)
{
    // No sorting or merging: the range is kept as given.
    _ranges.append(range);
    return *this;
}

} // namespace veltrano::imap
