/*
 * Parses the text of an IMAP date-time into a QDateTime with a fixed UTC offset, and gives month
 * names for building dates. Parsing moves one index through the text: an optional leading space, a
 * day of two or one digits, and a month looked up case-insensitively in kMonths. The fixed 20-byte
 * tail after that is checked by position. Any mismatch gives nullopt rather than an exception.
 */
#include "mail/imap/imap_date_time.h"

#include <array>

namespace veltrano::imap {

namespace {

constexpr std::array<const char *, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// `count` digits at `at`, or -1.
int digits(QByteArrayView text, qsizetype at, int count)
{
    // The bounds check comes first, so a short text gives -1 instead of reading past its end.
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (int k = 0; k < count; ++k) {
        const char c = text[at + k];
        if (!isDigit(c))
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

// std::array::at throws std::out_of_range for a month outside 1..12.
QByteArray monthName(int month) { return QByteArray(kMonths.at(std::size_t(month - 1))); }

std::optional<QDateTime> parseDateTime(QByteArrayView text)
{
    qsizetype at = 0;
    // This space is the SP of the "SP DIGIT" day form.
    if (at < text.size() && text[at] == ' ')
        ++at;
    // date-day-fixed: one or two digits.
    int day = digits(text, at, 2);
    // Two digits are tried first. For " 7-", the space is skipped and the two-digit read fails on
    // "-", so the one-digit read gives 7.
    if (day >= 0) {
        at += 2;
    } else {
        day = digits(text, at, 1);
        if (day < 0)
            return std::nullopt;
        at += 1;
    }
    if (at >= text.size() || text[at] != '-')
        return std::nullopt;
    ++at;
    if (at + 3 > text.size())
        return std::nullopt;
    const QByteArrayView name = text.sliced(at, 3);
    int month = 0;
    for (std::size_t k = 0; k < kMonths.size(); ++k) {
        if (name.compare(QByteArrayView(kMonths[k]), Qt::CaseInsensitive) == 0)
            month = int(k) + 1;
    }
    if (month == 0)
        return std::nullopt;
    at += 3;
    // "-" date-year SP time SP zone: 1 + 4 + 1 + 8 + 1 + 5 bytes exactly.
    if (text.size() - at != 20 || text[at] != '-' || text[at + 5] != ' ' || text[at + 8] != ':' ||
        text[at + 11] != ':' || text[at + 14] != ' ' || (text[at + 15] != '+' && text[at + 15] != '-'))
        return std::nullopt;
    const int year = digits(text, at + 1, 4);
    const int hour = digits(text, at + 6, 2);
    const int minute = digits(text, at + 9, 2);
    const int second = digits(text, at + 12, 2);
    const int zoneHours = digits(text, at + 16, 2);
    const int zoneMinutes = digits(text, at + 18, 2);
    // Zone minutes above 59 are refused here. An hour or minute out of range is left to the QDate,
    // QTime and QDateTime validity checks below.
    if (year < 0 || hour < 0 || minute < 0 || second < 0 || zoneHours < 0 || zoneMinutes < 0 || zoneMinutes > 59)
        return std::nullopt;
    const QDate date(year, month, day);
    // A leap second (":60") is a time QTime cannot hold; it is read as the
    // second before it, which keeps its date.
    const QTime time(hour, minute, second == 60 ? 59 : second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The offset is in seconds: "-0130" gives -(1*3600 + 30*60) = -5400.
    const int offset = (text[at + 15] == '-' ? -1 : 1) * (zoneHours * 3600 + zoneMinutes * 60);
    QDateTime moment(date, time, Qt::OffsetFromUTC, offset);
    if (!moment.isValid())
        return std::nullopt; // an offset no clock uses
    return moment;
}

} // namespace veltrano::imap
