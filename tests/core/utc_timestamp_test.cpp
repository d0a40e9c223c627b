/*
 * formatUtcTimestamp writes an instant in UTC as a date, a T, the time with exactly three fraction
 * digits, and a Z, whatever offset the input carries. parseUtcTimestamp reads back only that
 * stored form, plus a six-digit fraction that it truncates to milliseconds. Any other text throws
 * a FormatError with one fixed message. A formatted value parses back to the same instant.
 */
#include "core/errors.h"
#include "core/utc_timestamp.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

TEST(UtcTimestamp, WritesMillisecondsInUtc)
{
    const QDateTime instant(QDate(2025, 3, 1), QTime(9, 30, 5, 120), Qt::UTC);
    EXPECT_EQ(formatUtcTimestamp(instant), "2025-03-01T09:30:05.120Z");
    // The same instant viewed at UTC-5 formats identically, since the output is always converted
    // to UTC.
    EXPECT_EQ(formatUtcTimestamp(instant.toOffsetFromUtc(-5 * 3600)), "2025-03-01T09:30:05.120Z");
    // Whole seconds still get ".000".
    EXPECT_EQ(formatUtcTimestamp(QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC)), "2025-01-02T03:04:05.000Z");
    EXPECT_EQ(parseUtcTimestamp(formatUtcTimestamp(instant)), instant);
}

TEST(UtcTimestamp, ReadsOnlyTheStoredForms)
{
    const QDateTime instant(QDate(2025, 3, 1), QTime(9, 30, 5, 120), Qt::UTC);
    EXPECT_EQ(parseUtcTimestamp("2025-03-01T09:30:05.120Z"), instant);
    // .120999 is truncated to .120, not rounded.
    EXPECT_EQ(parseUtcTimestamp("2025-03-01T09:30:05.120999Z"), instant) << "microseconds are dropped";
    EXPECT_EQ(parseUtcTimestamp("2025-03-01T09:30:05.120Z").timeSpec(), Qt::UTC);
    // Rejected: no fraction, no Z, a numeric offset, a space separator, February 30, hour 24, a
    // four-digit fraction, a leading space and empty text.
    for (const char *text : {"2025-03-01T09:30:05Z", "2025-03-01T09:30:05.120", "2025-03-01T09:30:05.120+00:00",
                             "2025-03-01 09:30:05.120Z", "2025-02-30T09:30:05.120Z", "2025-03-01T24:00:00.000Z",
                             "2025-03-01T09:30:05.1200Z", " 2025-03-01T09:30:05.120Z", ""}) {
        try {
            parseUtcTimestamp(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const FormatError &e) {
            EXPECT_EQ(e.message(), "Invalid timestamp.");
        }
    }
}

} // namespace
} // namespace veltrano
