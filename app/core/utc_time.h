#pragma once
// Timestamps as stored formats write them: UTC, ISO-8601 extended form with
// milliseconds and a final "Z" ("2026-03-01T09:30:00.250Z"). QDateTime keeps
// milliseconds only, so the microsecond digits that the format allows when
// they are not zero never arise.

#include <QDateTime>
#include <QString>

#include <optional>

namespace veltrano {

QString utcTimestamp(const QDateTime &moment);

// An ISO-8601 date-time ("Z", an offset, or none for local time; fractions
// beyond milliseconds are cut), or nullopt when the text is not one.
std::optional<QDateTime> parseIsoTimestamp(const QString &text);

} // namespace veltrano
