#include "support/qt_printers.h"
#include "ui/workspace/message_list_date.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

QDateTime at(const char *iso) { return QDateTime::fromString(QString::fromUtf8(iso), Qt::ISODate); }

TEST(MessageListDate, TimeThisDayDateThisYearFullDateBefore)
{
    const QTimeZone berlin("Europe/Berlin");
    const QTimeZone auckland("Pacific/Auckland");
    ASSERT_TRUE(berlin.isValid() && auckland.isValid());
    const QTimeZone utc = QTimeZone::utc();
    const struct {
        const char *date;
        const char *now;
        QTimeZone zone;
        const char *expected;
    } cases[] = {
        {"2026-03-07T08:05:00Z", "2026-03-07T20:00:00Z", utc, "TIME"},
        {"2026-03-06T23:59:00Z", "2026-03-07T00:10:00Z", utc, "3/6"},   // minutes old, yesterday
        {"2026-01-01T00:00:00Z", "2026-12-31T23:59:59Z", utc, "1/1"},
        {"2025-12-31T23:59:00Z", "2026-01-01T00:01:00Z", utc, "12/31/2025"},
        {"2024-12-31T12:00:00Z", "2026-06-01T12:00:00Z", utc, "12/31/2024"},
        {"2026-11-15T10:00:00Z", "2026-03-07T10:00:00Z", utc, "11/15"}, // a date ahead of the clock
        // Days are taken in the viewer's zone: 23:30 UTC is already the next
        // day in Berlin, and New Year in Auckland while still 2025 in UTC.
        {"2026-03-06T23:30:00Z", "2026-03-07T09:00:00Z", berlin, "TIME"},
        {"2026-03-06T23:30:00Z", "2026-03-07T09:00:00Z", utc, "3/6"},
        {"2025-12-31T12:00:00Z", "2026-01-01T09:00:00Z", auckland, "TIME"},
        {"2025-12-31T10:00:00Z", "2026-01-01T09:00:00Z", auckland, "12/31/2025"},
        // A zone change of the sender does not matter, only the instant.
        {"2026-03-07T01:00:00+05:00", "2026-03-07T12:00:00Z", utc, "3/6"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(messageListDate(at(c.date), at(c.now), QStringLiteral("TIME"), c.zone), c.expected)
            << c.date << " at " << c.now;
}

TEST(MessageListDate, MissingDatesShowNothing)
{
    const QDateTime now = at("2026-03-07T12:00:00Z");
    EXPECT_EQ(messageListDate(QDateTime(), now, QStringLiteral("TIME"), QTimeZone::utc()), QString());
    EXPECT_EQ(messageListDate(now, QDateTime(), QStringLiteral("TIME"), QTimeZone::utc()), QString());
}

} // namespace
} // namespace veltrano
