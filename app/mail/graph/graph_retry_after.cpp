/*
 * Turns a Retry-After header value into a wait. The value is either a plain count of seconds up to
 * one hour or an HTTP-date, which is measured against a `now` the caller passes in.
 * retryAfterDelay tries the number first and hands any other value to parseHttpDate. parseHttpDate
 * matches the three date forms in turn and builds the instant with monthNumber and utcDateTime. A
 * value that cannot be read gives no delay rather than an error.
 */
#include "mail/graph/graph_retry_after.h"

#include "core/white_space.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>

namespace veltrano::graph {

namespace {

// Upper bound, in seconds, on a numeric delay; a larger number gives no delay at all, not a
// clamped one.
constexpr qint64 maxRetryAfterSeconds = 3600;

int monthNumber(QStringView name)
{
    static const QStringList months = {
        QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
        QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
        QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec"),
    };
    // indexOf gives -1 for an unknown or wrongly cased name, so 0 means no month; "Jan" gives 1.
    return int(months.indexOf(name)) + 1;
}

QDateTime utcDateTime(int year, int month, int day, int hour, int minute, int second)
{
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // QDate and QTime reject impossible fields, so day 31 of month 4 or a second of 60 yields an
    // invalid QDateTime instead of a rolled-over instant.
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, QTimeZone::utc());
}

} // namespace

QDateTime parseHttpDate(const QString &text, const QDateTime &now)
{
    // RFC 7231 section 7.1.1.1; digits are ASCII ([0-9], not \d, which would
    // match every Unicode digit).
    static const QRegularExpression imfFixdate(QStringLiteral(
        "^(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), ([0-9]{2}) ([A-Z][a-z]{2}) ([0-9]{4}) ([0-9]{2}):([0-9]{2}):([0-9]{2}) GMT$"));
    static const QRegularExpression rfc850(QStringLiteral(
        "^(?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), ([0-9]{2})-([A-Z][a-z]{2})-([0-9]{2}) "
        "([0-9]{2}):([0-9]{2}):([0-9]{2}) GMT$"));
    static const QRegularExpression asctime(QStringLiteral(
        "^(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) ([A-Z][a-z]{2}) ([ 0-9][0-9]) ([0-9]{2}):([0-9]{2}):([0-9]{2}) ([0-9]{4})$"));

    auto number = [](const QRegularExpressionMatch &match, int group) {
        // Trimming removes the space that pads a one-digit asctime day before toInt reads it.
        return match.capturedView(group).trimmed().toInt();
    };
    if (const auto match = imfFixdate.match(text); match.hasMatch()) {
        const int month = monthNumber(match.capturedView(2));
        return month ? utcDateTime(number(match, 3), month, number(match, 1), number(match, 4), number(match, 5),
                                   number(match, 6))
                     : QDateTime();
    }
    if (const auto match = rfc850.match(text); match.hasMatch()) {
        const int month = monthNumber(match.capturedView(2));
        if (!month)
            return {};
        // A two-digit year that would lie more than 50 years ahead names the
        // most recent past year with the same last two digits.
        const int nowYear = now.toUTC().date().year();
        // Keeps the century of now and swaps in the two digits. With now in the 30th year of a
        // century, 80 lands 50 years ahead and stays; 81 lands 51 years ahead and drops to the
        // previous century.
        int year = nowYear - nowYear % 100 + number(match, 3);
        if (year > nowYear + 50)
            year -= 100;
        return utcDateTime(year, month, number(match, 1), number(match, 4), number(match, 5), number(match, 6));
    }
    if (const auto match = asctime.match(text); match.hasMatch()) {
        const int month = monthNumber(match.capturedView(1));
        return month ? utcDateTime(number(match, 6), month, number(match, 2), number(match, 3), number(match, 4),
                                   number(match, 5))
                     : QDateTime();
    }
    return {};
}

std::optional<std::chrono::milliseconds> retryAfterDelay(const std::optional<QByteArray> &header, const QDateTime &now)
{
    if (!header)
        return std::nullopt;
    const QString value = QString::fromLatin1(*header);
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString trimmed = trimWhiteSpace(value).toString();
    // Only a digits-only value is read as a number, so signs, decimals and inner spaces fall
    // through to the date path. A digit string too long for qint64 fails toLongLong and gives no
    // delay.
    if (digits.match(trimmed).hasMatch()) {
        bool ok = false;
        const qint64 seconds = trimmed.toLongLong(&ok);
        if (ok && seconds <= maxRetryAfterSeconds)
            return std::chrono::seconds(seconds);
        return std::nullopt; // a number outside 0..3600 is no date either
    }
    const QDateTime at = parseHttpDate(value, now);
    if (!at.isValid())
        return std::nullopt;
    // msecsTo keeps the sub-second gap between now and the whole-second date.
    return std::chrono::milliseconds(std::max<qint64>(0, now.msecsTo(at)));
}

} // namespace veltrano::graph
