/*
 * Both instants are converted to `zone` before their calendar dates are compared, so the same
 * message may count as today in one zone and yesterday in another. Any invalid input gives "".
 */
#include "ui/workspace/message_list_date.h"

namespace veltrano {

QString messageListDate(const QDateTime &date, const QDateTime &now, const QString &timeText,
                        const QTimeZone &zone)
{
    if (!date.isValid() || !now.isValid() || !zone.isValid())
        return {};
    const QDate day = date.toTimeZone(zone).date();
    const QDate today = now.toTimeZone(zone).date();
    if (day == today)
        return timeText;
    if (day.year() == today.year())
        return QStringLiteral("%1/%2").arg(day.month()).arg(day.day());
    return QStringLiteral("%1/%2/%3").arg(day.month()).arg(day.day()).arg(day.year());
}

} // namespace veltrano
