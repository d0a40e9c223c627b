#pragma once
// The version vector of a mirrored draft: for every writer that ever edited
// the draft, how many edits were made under that writer in its history.
// Comparing two clocks tells whether one version descends from the other or
// whether both were edited concurrently; a new edit merges the clocks it
// builds on and counts one more edit for its writer.
//
// Text form: "<writer>:<counter>" items, writers in ascending order, joined
// by ", " or, folded for a mail header (RFC 5322 2.2.3), by ",\r\n ". The
// text is canonical: equal clocks have equal texts, so callers may compare
// clocks by text.

#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <utility>

namespace veltrano {

// Declared in this order on purpose: the indexes 0..3 are part of the
// contract with callers that store or switch on them.
enum class DraftClockOrder { before, equal, after, concurrent };

class DraftClock {
public:
    // A writer: 32 lower-case hexadecimal digits (16 random bytes).
    // A counter: 1 to 2^53 - 1, so every JSON reader keeps it exact.
    static constexpr qsizetype maxWriters = 64;
    static constexpr std::int64_t maxCounter = 9'007'199'254'740'991;
    static constexpr qsizetype maxTextLength = 4'096;

    // Writers with their counters, in insertion order.
    using Counters = QList<std::pair<QString, std::int64_t>>;

    // FormatError "Invalid draft causal context." for no entries, more than
    // 64, a repeated writer, a writer of another form or a counter outside
    // 1..2^53-1.
    explicit DraftClock(Counters counters);

    const Counters &counters() const { return _counters; }
    // The writer's counter; 0 when it never wrote.
    std::int64_t counter(QStringView writer) const;

    QString encode(bool folded = false) const;
    // FormatErrors: "Invalid draft causal context." for an empty or over-long
    // text and for what the constructor refuses; "Invalid or repeated draft
    // writer." for an item of another form (an empty item included) or a
    // writer named twice.
    static DraftClock decode(const QString &text);

    // This clock seen against `other`: `before` means this is an ancestor.
    DraftClockOrder compare(const DraftClock &other) const;

    // The clock of a new edit by `writer` on top of `clocks`: their merge
    // with the writer's counter set to base + 1. FormatErrors: "Invalid draft
    // writer counter." (writer form, base outside 0..2^53-2), "Draft writer
    // limit reached." (merge above 64 writers), "The draft base does not
    // match this writer." (merged counter differs from base), and the
    // constructor's sentence when the new writer is the 65th.
    static DraftClock advance(const QString &writer, std::int64_t base, const QList<DraftClock> &clocks);

    static bool isWriter(QStringView text);

private:
    Counters _counters;
};

} // namespace veltrano
