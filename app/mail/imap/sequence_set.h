#pragma once
// A set of message sequence numbers or UIDs (RFC 9051 §9 sequence-set):
//   sequence-set = (seq-number / seq-range) ["," sequence-set]
//   seq-range    = seq-number ":" seq-number
//   seq-number   = nz-number / "*"
// Numbers are 1..4,294,967,295; "*" is kept as kStar and, when testing
// membership, stands for the largest possible number.

#include <QByteArray>
#include <QList>

#include <optional>

namespace veltrano::imap {

class SequenceSet {
public:
    static constexpr quint32 kStar = 0;

    struct Range {
        quint32 first = 1;
        quint32 last = 1; // kStar for "*"; the ends may come in either order
        friend bool operator==(const Range &, const Range &) = default;
    };

    SequenceSet() = default;
    static SequenceSet single(quint32 number);
    static SequenceSet range(quint32 first, quint32 last);
    // Sorted, de-duplicated and joined into ranges: {7, 1, 2, 3} -> "1:3,7".
    static SequenceSet fromNumbers(QList<quint32> numbers);
    // Strict parse of the grammar above; nullopt for anything else (0, empty
    // items, three-part ranges, numbers above 4,294,967,295).
    static std::optional<SequenceSet> parse(QByteArrayView text);

    bool isEmpty() const { return _ranges.isEmpty(); }
    const QList<Range> &ranges() const { return _ranges; }
    bool contains(quint32 number) const;
    // "1:3,7"; "*" for kStar.
    QByteArray toString() const;

    SequenceSet &add(Range range);

    friend bool operator==(const SequenceSet &, const SequenceSet &) = default;

private:
    QList<Range> _ranges;
};

} // namespace veltrano::imap
