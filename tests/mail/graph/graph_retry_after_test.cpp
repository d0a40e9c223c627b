/*
 * Checks that retryAfterDelay turns a Retry-After header into a delay measured from a fixed now,
 * in both the seconds form and the HTTP-date form, and that absent, malformed or out-of-range
 * values give no delay. The fixed now carries 250 ms, so date results show that fraction
 * subtracted. parseHttpDate is also tested alone for the century of two-digit years.
 */
#include "mail/graph/graph_retry_after.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace veltrano::graph {
namespace {

using namespace std::chrono_literals;

// Tue, 15 Nov 1994 08:12:21.250 UTC
const QDateTime now(QDate(1994, 11, 15), QTime(8, 12, 21, 250), QTimeZone::utc());

TEST(GraphRetryAfter, ReadsSecondsAndHttpDates)
{
    struct Case {
        std::optional<QByteArray> header;
        std::optional<std::chrono::milliseconds> delay;
    };
    // Seconds are trimmed of spaces and tabs and may have leading zeros, and 3600 is the largest
    // accepted value. A sign, a fraction, an overflowing number, empty text or a word gives no
    // delay.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"120", 120s},
        {" 15 ", 15s},
        {"\t0\t", 0s},
        {"3600", 3600s},
        {"0003600", 3600s},
        {"3601", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {"1.5", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"soon", std::nullopt},
        // 10 s ahead in each of the three RFC 7231 forms.
        {"Tue, 15 Nov 1994 08:12:31 GMT", 9750ms},
        {"Tuesday, 15-Nov-94 08:12:31 GMT", 9750ms},
        {"Tue Nov 15 08:12:31 1994", 9750ms},
        {"Tue Nov  6 08:12:31 1994", 0ms}, // single-digit day, in the past
        // Past dates give zero.
        {"Sun, 06 Nov 1994 08:49:37 GMT", 0ms},
        {"Tue, 15 Nov 1994 08:12:21 GMT", 0ms},
        // The date is read untrimmed and strictly.
        {" Tue, 15 Nov 1994 08:12:31 GMT", std::nullopt},
        {"Tue, 15 Nov 1994 08:12:31 UTC", std::nullopt},
        {"Tue, 15 Xyz 1994 08:12:31 GMT", std::nullopt},
        {"Tue, 31 Feb 1995 08:12:31 GMT", std::nullopt},
        {"Tue, 15 Nov 1994 25:12:31 GMT", std::nullopt},
        {"Tue, 15 Nov 1994 08:12:31 GMT trailing", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto delay = retryAfterDelay(c.header, now);
        EXPECT_EQ(delay, c.delay) << (c.header ? c.header->toStdString() : "<none>");
    }
}

TEST(GraphRetryAfter, TwoDigitYearsLeanToThePast)
{
    // From 2030, "79" is 2079 (49 years ahead) and "81" is 1981 (51 would be too far).
    const QDateTime in2030(QDate(2030, 1, 1), QTime(0, 0), QTimeZone::utc());
    EXPECT_EQ(parseHttpDate(QStringLiteral("Friday, 01-Jan-79 00:00:00 GMT"), in2030).date().year(), 2079);
    EXPECT_EQ(parseHttpDate(QStringLiteral("Thursday, 01-Jan-81 00:00:00 GMT"), in2030).date().year(), 1981);
    // A four-digit year is kept as written whatever the reference time.
    EXPECT_EQ(parseHttpDate(QStringLiteral("Tue, 15 Nov 1994 08:12:31 GMT"), in2030),
              QDateTime(QDate(1994, 11, 15), QTime(8, 12, 31), QTimeZone::utc()));
}

} // namespace
} // namespace veltrano::graph
