/*
 * Writes and reads the stored timestamp form. Formatting converts to UTC and joins the date and
 * time with T and Z. Parsing checks the exact shape first, then builds a UTC QDateTime, and throws
 * FormatError on any mismatch.
 */
#include "core/utc_timestamp.h"

#include "core/errors.h"

#include <QRegularExpression>

namespace veltrano {

QString formatUtcTimestamp(const QDateTime &instant)
{
    const QDateTime utc = instant.toUTC();
    return utc.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('T') +
           utc.time().toString(QStringLiteral("HH:mm:ss.zzz")) + QLatin1Char('Z');
}

QDateTime parseUtcTimestamp(const QString &text)
{
    // The non-capturing group takes three microsecond digits and drops them, so "...05.120500Z"
    // reads as 120 ms.
    static const QRegularExpression form(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})\\.([0-9]{3})(?:[0-9]{3})?Z$"));
    const QRegularExpressionMatch m = form.match(text);
    const auto field = [&m](int n) { return m.capturedView(n).toInt(); };
    if (!m.hasMatch())
        throw FormatError(QStringLiteral("Invalid timestamp."));
    const QDate date(field(1), field(2), field(3));
    const QTime time(field(4), field(5), field(6), field(7));
    // "2025-02-30T..." or hour 24 passes the pattern, but QDate or QTime rejects it here.
    if (!date.isValid() || !time.isValid())
        throw FormatError(QStringLiteral("Invalid timestamp."));
    return QDateTime(date, time, Qt::UTC);
}

} // namespace veltrano
