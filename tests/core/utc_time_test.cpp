/*
 * utcTimestamp writes any QDateTime as UTC with three fraction digits and a Z. parseIsoTimestamp
 * accepts either a Z or a numeric offset and rounds fractions to the nearest millisecond. On
 * impossible or non-ISO text it returns no value rather than throwing.
 */
#include "core/utc_time.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace veltrano {
namespace {

TEST(UtcTime, WritesUtcWithMillisecondsAndReadsIsoForms)
{
    // Berlin is UTC+1 in March, so 10:30 local is 09:30Z.
    const QDateTime berlin(QDate(2026, 3, 1), QTime(10, 30, 0, 250), QTimeZone("Europe/Berlin"));
    EXPECT_EQ(utcTimestamp(berlin), QStringLiteral("2026-03-01T09:30:00.250Z"));
    EXPECT_EQ(utcTimestamp(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)), QStringLiteral("1970-01-01T00:00:00.000Z"));

    EXPECT_EQ(parseIsoTimestamp(QStringLiteral("2026-03-01T09:30:00.250Z")), berlin);
    EXPECT_EQ(parseIsoTimestamp(QStringLiteral("2026-03-01T10:30:00.250+01:00")), berlin);
    const std::optional<QDateTime> micro = parseIsoTimestamp(QStringLiteral("2026-03-01T09:30:00.250999Z"));
    ASSERT_TRUE(micro);
    // .250999 rounds up to .251, one millisecond past the Berlin instant.
    EXPECT_EQ(micro->toMSecsSinceEpoch() - berlin.toMSecsSinceEpoch(), 1) << "rounded to milliseconds";
    // 59.9996 rounds to 60.000 and carries into 09:31:00.
    EXPECT_EQ(parseIsoTimestamp(QStringLiteral("2026-03-01T09:30:59.9996Z")),
              QDateTime(QDate(2026, 3, 1), QTime(9, 31), Qt::UTC));
    // Each of these, from empty text to month 13 and hour 25, gives an empty optional.
    for (const char *bad : {"", "yesterday", "2026-13-01T00:00:00Z", "2026-03-01T25:00:00Z"})
        EXPECT_FALSE(parseIsoTimestamp(QString::fromUtf8(bad))) << bad;
}

} // namespace
} // namespace veltrano
