/*
 * Formats a moment as UTC text with milliseconds and a trailing Z, and parses ISO text, giving
 * nullopt when it is invalid.
 */
#include "core/utc_time.h"

namespace veltrano {

QString utcTimestamp(const QDateTime &moment)
{
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

std::optional<QDateTime> parseIsoTimestamp(const QString &text)
{
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

} // namespace veltrano
