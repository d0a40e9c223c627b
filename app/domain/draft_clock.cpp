/*
 * Validates version vectors of writer/counter pairs, compares them, merges them for a new edit and
 * converts them to and from text. decode and advance both end in the constructor, so every clock
 * they return meets its rules. Counters keep insertion order; only encode sorts, and it sorts a
 * copy.
 */
#include "domain/draft_clock.h"

#include "core/errors.h"
#include "core/white_space.h"
#include "domain/marker.h"

#include <QRegularExpression>

#include <algorithm>

namespace veltrano {
namespace {

[[noreturn]] void invalidContext() { throw FormatError(QStringLiteral("Invalid draft causal context.")); }
[[noreturn]] void invalidItem() { throw FormatError(QStringLiteral("Invalid or repeated draft writer.")); }

// Linear search that returns -1 when the writer is absent; with at most 64 writers, the quadratic
// checks built on it stay small.
qsizetype indexOf(const DraftClock::Counters &counters, QStringView writer)
{
    for (qsizetype i = 0; i < counters.size(); ++i) {
        if (counters[i].first == writer)
            return i;
    }
    return -1;
}

// One item of the text form; white space (ECMAScript's set, CR and LF
// included, so folded text reads back) may surround it. At most 16 digits
// keep the value inside int64 before the range check.
const QRegularExpression &itemPattern()
{
    // A first digit of 1-9 refuses zero and leading zeros, so each counter has one spelling in the
    // text.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[%1]*([a-f0-9]{32}):([1-9][0-9]{0,15})[%1]*").arg(QLatin1String(kEcmaSpaceClass))));
    return pattern;
}

} // namespace

bool DraftClock::isWriter(QStringView text) { return isMarker(text); }

DraftClock::DraftClock(Counters counters) : _counters(std::move(counters))
{
    if (_counters.isEmpty() || _counters.size() > maxWriters)
        invalidContext();
    for (qsizetype i = 0; i < _counters.size(); ++i) {
        const auto &[writer, counter] = _counters[i];
        // A repeated writer is caught because indexOf returns its first position, which differs
        // from i at the later copy.
        if (!isWriter(writer) || counter < 1 || counter > maxCounter || indexOf(_counters, writer) != i)
            invalidContext();
    }
}

std::int64_t DraftClock::counter(QStringView writer) const
{
    const qsizetype i = indexOf(_counters, writer);
    return i < 0 ? 0 : _counters[i].second;
}

QString DraftClock::encode(bool folded) const
{
    Counters sorted = _counters;
    // Sorting by writer makes the text canonical; for example, counters (b…:2, a…:5) encode as
    // "a…:5, b…:2".
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QString text;
    const QLatin1String separator = folded ? QLatin1String(",\r\n ") : QLatin1String(", ");
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        if (i > 0)
            text += separator;
        text += sorted[i].first + u':' + QString::number(sorted[i].second);
    }
    return text;
}

DraftClock DraftClock::decode(const QString &text)
{
    if (text.isEmpty() || text.size() > maxTextLength)
        invalidContext();
    Counters counters;
    // Splitting on the comma alone also reads folded text, since the "\r\n " left at the start of
    // the next piece is white space the pattern allows. A trailing comma leaves an empty piece,
    // which fails the match.
    for (QStringView piece : QStringView(text).split(u',')) {
        const QRegularExpressionMatch match = itemPattern().match(piece);
        if (!match.hasMatch())
            invalidItem();
        const QString writer = match.captured(1);
        if (indexOf(counters, writer) >= 0)
            invalidItem();
        counters.append({writer, match.capturedView(2).toLongLong()});
    }
    return DraftClock(std::move(counters));
}

DraftClockOrder DraftClock::compare(const DraftClock &other) const
{
    bool less = false;
    bool greater = false;
    for (const auto &[writer, mine] : _counters) {
        const std::int64_t theirs = other.counter(writer);
        less = less || mine < theirs;
        greater = greater || mine > theirs;
        if (less && greater)
            return DraftClockOrder::concurrent;
    }
    // A writer only in other has a counter of at least 1 against this clock's 0, so it makes this
    // clock less. For example, {A:2} against {A:2, C:1} is before, while {A:2, B:1} against {A:2,
    // C:1} is concurrent.
    for (const auto &[writer, theirs] : other._counters) {
        if (indexOf(_counters, writer) >= 0)
            continue;
        if (greater)
            return DraftClockOrder::concurrent;
        less = true;
    }
    if (less)
        return DraftClockOrder::before;
    return greater ? DraftClockOrder::after : DraftClockOrder::equal;
}

DraftClock DraftClock::advance(const QString &writer, std::int64_t base, const QList<DraftClock> &clocks)
{
    // base stops at 2^53 - 2, so base + 1 is still a valid counter.
    if (!isWriter(writer) || base < 0 || base > maxCounter - 1)
        throw FormatError(QStringLiteral("Invalid draft writer counter."));
    Counters merged;
    for (const DraftClock &clock : clocks) {
        for (const auto &[w, counter] : clock._counters) {
            const qsizetype i = indexOf(merged, w);
            if (i < 0)
                merged.append({w, counter});
            else
                merged[i].second = std::max(merged[i].second, counter);
        }
        if (merged.size() > maxWriters)
            throw FormatError(QStringLiteral("Draft writer limit reached."));
    }
    const qsizetype own = indexOf(merged, writer);
    // The writer's merged counter must equal base, so the edit builds on the writer's latest edit
    // among the clocks. For example, clocks {A:3, B:1} and {A:2, C:4} with writer B and base 1
    // give {A:3, B:2, C:4}. With no clocks, only base 0 passes and yields a one-writer clock.
    if ((own < 0 ? 0 : merged[own].second) != base)
        throw FormatError(QStringLiteral("The draft base does not match this writer."));
    if (own < 0)
        merged.append({writer, base + 1});
    else
        merged[own].second = base + 1;
    return DraftClock(std::move(merged));
}

} // namespace veltrano
