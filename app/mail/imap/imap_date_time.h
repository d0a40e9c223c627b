#pragma once
// IMAP dates (RFC 9051 §9), as INTERNALDATE answers carry them and SEARCH
// keys take them:
//   date-time      = DQUOTE date-day-fixed "-" date-month "-" date-year
//                    SP time SP zone DQUOTE
//   date-day-fixed = (SP DIGIT) / 2DIGIT
//   date-month     = "Jan" / "Feb" / "Mar" / "Apr" / "May" / "Jun" /
//                    "Jul" / "Aug" / "Sep" / "Oct" / "Nov" / "Dec"
//   date-year      = 4DIGIT
//   time           = 2DIGIT ":" 2DIGIT ":" 2DIGIT
//   zone           = ("+" / "-") 4DIGIT
// Month names are case-insensitive (RFC 5234 §2.3). A day of one digit
// without its leading space is taken as well: older servers write it so.

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QDateTime>

#include <optional>

namespace veltrano::imap {

// The English month abbreviation of `month` (1..12).
QByteArray monthName(int month);

// The text between the quotes of a date-time, with its zone as the UTC
// offset of the answer; nothing when the text is outside the grammar or
// names no real date and time.
std::optional<QDateTime> parseDateTime(QByteArrayView text);

} // namespace veltrano::imap
