/*
 * Checks that validateMailboxSetting accepts only well-formed sender names and appearance objects
 * and returns a normalised copy, and that describeMailboxSetting turns a setting into the short
 * text shown for it. A value that is not an object fails with the generic setting sentence, while
 * a bad object fails with the sentence for its own kind.
 */
#include "sync/settings_sync/mailbox_setting.h"

#include "support/caught_failure.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

using test::catchFailure;
using test::formatFailure;
using test::noFailure;

json::Json parsed(const char *text) { return json::parse(QByteArray(text)); }

TEST(MailboxSetting, SenderNamesAreOneNameOfAtMost256UnitsOnOneLine)
{
    // The 256-unit limit counts UTF-16 units, so a character outside the Basic Multilingual Plane
    // costs two: 129 of them are 258 units and fail.
    const QString limit(256, QLatin1Char('n'));
    const auto name = [](const QString &text) { return json::Json{{"name", text.toStdString()}}; };
    const struct {
        const char *name;
        json::Json value;
        test::CaughtFailure expected;
    } cases[] = {
        {"256 units", name(limit), noFailure()},
        {"257 units", name(limit + QLatin1Char('n')), formatFailure("Invalid sender name.")},
        {"129 emoji are 258 units", name(QStringLiteral("\U0001F600").repeated(129)), formatFailure("Invalid sender name.")},
        {"empty", parsed(R"({"name":""})"), noFailure()},
        {"a line feed", parsed(R"({"name":"A\nB"})"), formatFailure("Invalid sender name.")},
        {"a carriage return", parsed(R"({"name":"A\rB"})"), formatFailure("Invalid sender name.")},
        {"another member", parsed(R"({"name":"A","x":1})"), formatFailure("Invalid sender name.")},
        {"a number", parsed(R"({"name":1})"), formatFailure("Invalid sender name.")},
        {"no object", parsed(R"("A")"), formatFailure("Invalid mailbox setting.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(catchFailure([&] { validateMailboxSetting(MailboxSetting::identity, c.value); }), c.expected);
    }
    // An identity describes as its name alone.
    EXPECT_EQ(describeMailboxSetting(MailboxSetting::identity, name(QStringLiteral("Ann"))), "Ann");
}

// dark and compact must be booleans and are required; theme is optional and must be a known name
// ("ocean" passes, "neon" fails); backgroundStrength, when present, must be a number from 0.15 to
// 1 inclusive; any unknown member fails.
TEST(MailboxSetting, AppearancesHaveTheirFourKnownMembersWithinBounds)
{
    const test::CaughtFailure invalid = formatFailure("Invalid appearance setting.");
    const struct {
        const char *value;
        test::CaughtFailure expected;
    } cases[] = {
        {R"({"dark":true,"compact":false})", noFailure()},
        {R"({"dark":true,"compact":false,"backgroundStrength":0.15})", noFailure()},
        {R"({"dark":true,"compact":false,"backgroundStrength":1})", noFailure()},
        {R"({"dark":true,"compact":false,"backgroundStrength":0.149})", invalid},
        {R"({"dark":true,"compact":false,"backgroundStrength":1.01})", invalid},
        {R"({"dark":true,"compact":false,"backgroundStrength":"0.5"})", invalid},
        {R"({"dark":"true","compact":false})", invalid},
        {R"({"dark":true})", invalid},
        {R"({"dark":true,"compact":false,"theme":"neon"})", invalid},
        {R"({"dark":true,"compact":false,"theme":"ocean","backgroundStrength":0.5,"extra":1})", invalid},
        {R"({"dark":true,"compact":false,"colour":"ocean"})", invalid},
        {R"([true,false])", formatFailure("Invalid mailbox setting.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(catchFailure([&] { validateMailboxSetting(MailboxSetting::appearance, parsed(c.value)); }), c.expected);
    }
    // The returned copy puts the members in a fixed order (dark, compact, theme,
    // backgroundStrength) whatever order they came in, and writes the integer 1 as 1.0.
    EXPECT_EQ(json::dump(validateMailboxSetting(MailboxSetting::appearance,
                                                parsed(R"({"backgroundStrength":1,"theme":"ocean","compact":true,"dark":false})"))),
              R"({"dark":false,"compact":true,"theme":"ocean","backgroundStrength":1.0})");
    // With no theme the description uses Classic Mint; dark false reads as Light and compact true
    // as Compact list, joined by middle dots.
    EXPECT_EQ(describeMailboxSetting(MailboxSetting::appearance, parsed(R"({"dark":false,"compact":true})")),
              QStringLiteral("Classic Mint \u00b7 Light \u00b7 Compact list"));
    EXPECT_EQ(describeMailboxSetting(MailboxSetting::appearance, parsed(R"({"dark":true,"compact":false,"theme":"ocean"})")),
              QStringLiteral("Ocean Blue \u00b7 Dark \u00b7 Comfortable list"));
}

} // namespace
} // namespace veltrano
