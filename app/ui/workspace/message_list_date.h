#pragma once
// The short date of a message list row: the caller's time of day for a
// message of today, "month/day" for one of this year, "month/day/year"
// otherwise (numbers without leading zeros). Days and years are compared in
// the given zone (the system's local zone in the application, fixed zones in
// tests); `now` comes from the workspace's Clock.

#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace veltrano {

// "" for a message without a valid date (or when `now` is invalid), so a
// list never shows a made-up date.
QString messageListDate(const QDateTime &date, const QDateTime &now, const QString &timeText,
                        const QTimeZone &zone);

} // namespace veltrano
