/*
 * Tests strict conversion between UTF-16 and UTF-8. Any unpaired or reversed surrogate, or any
 * ill-formed UTF-8 sequence, makes the whole result empty instead of being replaced. toUtf8 reads
 * at most kMaxConvertedUnits (32767) code units and ignores the rest, and a null pointer gives an
 * empty string.
 */
#include "runner/core/utf16_text.h"

#include <gtest/gtest.h>

#include <string>

namespace veltrano::runner {
namespace {

TEST(Utf16Text, ToUtf8IsStrict)
{
    struct Case {
        const char *name;
        std::u16string text;
        std::string expected;
    };
    const Case cases[] = {
        {"ascii", u"--verify-installation", "--verify-installation"},
        {"em dash", u"a \u2014 b", "a \xE2\x80\x94 b"},
        {"pair", u"\U0001F4E8", "\xF0\x9F\x93\xA8"},
        {"last BMP unit", u"\uFFFF", "\xEF\xBF\xBF"},
        {"lone high", u"a\xD800z", ""},
        {"lone high at end", u"a\xDBFF", ""},
        {"lone low", u"\xDC00z", ""},
        {"reversed pair", u"\xDC00\xD800", ""},
        {"empty", u"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(toUtf8(c.text), c.expected) << c.name;
    EXPECT_EQ(toUtf8(nullptr, 5), "");
}

TEST(Utf16Text, ToUtf8ConvertsAtMost32767Units)
{
    const std::u16string limit(kMaxConvertedUnits, u'x');
    EXPECT_EQ(toUtf8(limit), std::string(32767, 'x'));
    EXPECT_EQ(toUtf8(limit + u'y'), std::string(32767, 'x'));
    // A pair cut in half by the limit leaves an unpaired surrogate.
    const std::u16string cutPair = std::u16string(32766, u'x') + u"\U0001F4E8";
    // The limit keeps only the high half of the final pair, so the cut text is ill-formed and the
    // result is empty.
    EXPECT_EQ(toUtf8(cutPair), "");
    EXPECT_EQ(toUtf8(cutPair.substr(0, 32766) + u"\u2014"), std::string(32766, 'x') + "\xE2\x80\x94");
}

TEST(Utf16Text, ToUtf16RefusesIllFormedUtf8)
{
    EXPECT_EQ(toUtf16("Veltrano \xE2\x80\x94 3 unread"), u"Veltrano \u2014 3 unread");
    EXPECT_EQ(toUtf8(toUtf16("\xF0\x9F\x93\xA8 \xE2\x80\x94")), "\xF0\x9F\x93\xA8 \xE2\x80\x94");
    for (const char *bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x80", "\x80", "\xFF"}) {
        // A bad sequence after a valid "a" still empties the whole result.
        EXPECT_EQ(toUtf16(std::string("a") + bad), u"") << bad;
        EXPECT_FALSE(isWellFormedUtf8(bad)) << bad;
    }
}

} // namespace
} // namespace veltrano::runner
