#pragma once
// Instants stored as text: ISO 8601 extended form in UTC with milliseconds
// and a trailing Z, e.g. "2025-03-01T09:30:05.120Z". Files written elsewhere
// may carry three further microsecond digits ("...05.120500Z"); they are
// read, and the microseconds dropped (QDateTime counts milliseconds).
// Equal-length texts of this form sort in time order.

#include <QDateTime>
#include <QString>

namespace veltrano {

// `instant` in UTC, milliseconds always written.
QString formatUtcTimestamp(const QDateTime &instant);
// FormatError "Invalid timestamp." for any other form, a date that does not
// exist, or a time outside 00:00:00-23:59:59.
QDateTime parseUtcTimestamp(const QString &text);

} // namespace veltrano
