/*
 * Checks the CSS reader and writer below the sanitiser. The tokenizer must decode escapes and drop
 * comments as a browser would. parseCssStyleSheet must build rules, selectors and declarations
 * along with their source text and a wellFormed flag. parsePlainDeclaration must agree field for
 * field with a declaration read inside a rule set. printCssCompact must print text that parses
 * back to the same output, and deeply nested or junk input must parse without failing.
 */
#include "mail/content/css/css_printer.h"
#include "mail/content/css/css_style_sheet.h"
#include "mail/content/css/css_tokenizer.h"

#include <gtest/gtest.h>

namespace veltrano::content::css {
namespace {

// Tokenizes the whole text and hands the full token range to decodedCssText, giving the text as a
// browser would see it after escapes and comments are resolved.
QString decoded(const QString &css)
{
    const std::vector<CssToken> tokens = tokenizeCss(css);
    return decodedCssText(tokens.data(), tokens.data() + tokens.size());
}

// The decoded text collapses comments and white space to one space and rewrites single-quoted
// strings with double quotes. It turns escaped names back into plain ones and replaces NUL,
// out-of-range and surrogate escapes with U+FFFD.
TEST(CssTokenizer, DecodesEscapesAndDropsCommentsAsABrowserReadsThem)
{
    const struct {
        const char16_t *css;
        const char16_t *read;
    } cases[] = {
        {u"\\75rl(x)", u"url(x)"}, // an escaped name still makes a url token
        {u"u\\72l( 'a' )", u"url( \"a\" )"}, // a quoted argument keeps the function form
        {u"\\62 ehavior", u"behavior"},
        {u"expression/**/(1)", u"expression(1)"},
        {u"java\\73 cript\\3a alert(1)", u"javascript:alert(1)"},
        {u"a  /* x */\n\t b", u"a b"},
        {u"\"str\\\ning\" 'x\\27y'", u"\"string\" \"x'y\""},
        {u"\\0 \\110000 \\D800", u"\uFFFD\uFFFD\uFFFD"}, // the space ends each escape
        {u"12px 50% -.5e3 #f00 @media", u"12px 50% -.5e3 #f00 @media"},
    };
    // The input is streamed on failure so that a broken case can be identified.
    for (const auto &c : cases)
        EXPECT_EQ(decoded(QString::fromUtf16(c.css)), QString::fromUtf16(c.read)) << QString::fromUtf16(c.css).toStdString();
    // The escaped ")" stays inside a single Url token whose value is the decoded "a)b", with the
    // padding spaces trimmed.
    const std::vector<CssToken> url = tokenizeCss(u"url( a\\29 b )");
    ASSERT_EQ(url.size(), 1u);
    EXPECT_EQ(url[0].type, CssTokenType::Url);
    EXPECT_EQ(url[0].value, u"a)b");
}

TEST(CssStyleSheet, ReadsRulesDeclarationsAndTheirSourceText)
{
    // The "<!--" and "-->" markers at top level are skipped. Inside the rule set, "bad;" and the
    // nested "@page{}" yield no declarations, which leaves three.
    const CssStyleSheet sheet = parseCssStyleSheet(
        u"<!-- @import url(x.css); p, .a > b ,#c{ COLOR : Red ! IMPORTANT ; *width: 1px; margin:0 /* c */; "
        u"bad; @page{} } @media screen, print { h1{x:y} @media (a){i{z:1}} } @font-face{src:url(f)} -->"_qs);
    // Four rules remain: the @import, the rule set, the @media block and the @font-face.
    ASSERT_EQ(sheet.rules.size(), 4u);
    EXPECT_EQ(sheet.rules[0].kind, CssRule::Kind::OtherAtRule);
    EXPECT_EQ(sheet.rules[0].atName, u"import");
    // An unknown at-rule keeps its source text up to and including the ";".
    EXPECT_EQ(sheet.rules[0].sourceText, u"@import url(x.css);");

    const CssRule &ruleSet = sheet.rules[1];
    EXPECT_EQ(ruleSet.kind, CssRule::Kind::RuleSet);
    // The prelude is trimmed at its ends only, while each selector is also trimmed around the
    // commas that split it.
    EXPECT_EQ(ruleSet.prelude, u"p, .a > b ,#c");
    EXPECT_EQ(ruleSet.selectors, QStringList({u"p"_qs, u".a > b"_qs, u"#c"_qs}));
    ASSERT_EQ(ruleSet.declarations.size(), 3u);
    const CssDeclaration &color = ruleSet.declarations[0];
    // The declaration name keeps its case. valueText excludes the spaced "! IMPORTANT", while
    // sourceText keeps everything except the outer white space.
    EXPECT_EQ(color.name, u"COLOR");
    EXPECT_TRUE(color.important);
    EXPECT_EQ(color.valueText, u"Red");
    EXPECT_EQ(color.sourceText, u"COLOR : Red ! IMPORTANT");
    // The star prefix is recorded as starHack and removed from the name.
    EXPECT_TRUE(ruleSet.declarations[1].starHack);
    EXPECT_EQ(ruleSet.declarations[1].name, u"width");
    // The comment after "0" is not part of the value.
    EXPECT_EQ(ruleSet.declarations[2].valueText, u"0");

    const CssRule &media = sheet.rules[2];
    EXPECT_EQ(media.kind, CssRule::Kind::Media);
    // "screen, print" counts as two queries. The nested @media is kept as a child rule with its
    // own rules.
    EXPECT_EQ(media.mediaQueryCount, 2);
    ASSERT_EQ(media.rules.size(), 2u);
    EXPECT_EQ(media.rules[1].kind, CssRule::Kind::Media);
    EXPECT_EQ(media.rules[1].rules.at(0).declarations.at(0).valueText, u"1");
    EXPECT_EQ(sheet.rules[3].atName, u"font-face");
}

// Each text is parsed both alone and inside "x {…}", and every field must agree between the two
// readings.
TEST(CssStyleSheet, APlainDeclarationReadsAsWithinARuleSet)
{
    // Short forms read directly and forms that need the whole parser alike.
    const char16_t *texts[] = {
        u"color:red",
        u"Font-Size : 12px",
        u"padding:10px  18px 0 .5em",
        u"-webkit-text-size-adjust:100%",
        u"mso-line-height-rule:exactly",
        u"font-family:Arial,Helvetica,sans-serif",
        u"margin:-1px 0 -.5e3px",
        u"color:#FF6600",
        u"width:100%!important",
        u"width:100% ! Important",
        u"color:important",
        u"x:-->",
        u"x:--a",
        u"a1_-b:#-x 5a% .5.5",
        u"color:\\72 ed",
        u"color:re\\d",
        u"font-family:'a  b'",
        u"color:r/**/ed",
        u"color:red	blue",
        u"background:url(a b)",
        u"color:",
        u"-5px:red",
        u"1a:red",
        u"*color:red",
        u"caf\\e9:x",
        u"color:café",
    };
    for (const char16_t *written : texts) {
        const QString text = QString::fromUtf16(written);
        const CssStyleSheet sheet = parseCssStyleSheet(u"x {"_qs + text + u'}');
        const std::optional<CssDeclaration> alone = parsePlainDeclaration(text);
        // A text that yields no declaration inside a rule set must also yield nothing when read
        // alone, as with "color:", "-5px:red" and "1a:red".
        const bool inSheet = !sheet.rules.empty() && !sheet.rules.front().declarations.empty();
        ASSERT_EQ(alone.has_value(), inSheet) << text.toStdString();
        if (!alone)
            continue;
        const CssDeclaration &expected = sheet.rules.front().declarations.front();
        EXPECT_EQ(alone->name, expected.name) << text.toStdString();
        EXPECT_EQ(alone->important, expected.important) << text.toStdString();
        EXPECT_EQ(alone->starHack, expected.starHack) << text.toStdString();
        EXPECT_EQ(alone->wellFormed, expected.wellFormed) << text.toStdString();
        EXPECT_EQ(alone->sourceText, expected.sourceText) << text.toStdString();
        EXPECT_EQ(alone->valueText, expected.valueText) << text.toStdString();
        EXPECT_EQ(alone->decodedValue, expected.decodedValue) << text.toStdString();
    }
}

// A value is not wellFormed when printing its source would swallow or escape what follows.
// Unclosed strings, urls and functions count, and so does a trailing backslash.
TEST(CssStyleSheet, MarksValuesWhoseSourceWouldSwallowWhatFollows)
{
    const struct {
        const char16_t *css;
        bool wellFormed;
    } cases[] = {
        {u"p{font-family:\"a b\"}", true},
        {u"p{font-family:\"abc", false}, // string ended by the end of input
        {u"p{font-family:\"abc\n;color:red}", false}, // bad string
        {u"p{background:url(a b)}", false}, // bad url
        {u"p{width:calc(1px", false}, // unclosed function
        {u"p{font-family:a\\", false}, // escape at the very end
        {u"p{color:p\\\f}", false}, // a stray backslash would escape the printed "}"
        {u"p{width:calc(1px + (2px))}", true},
    };
    // Each case must still give one rule with a first declaration, so only the flag differs
    // between rows.
    for (const auto &c : cases) {
        const CssStyleSheet sheet = parseCssStyleSheet(QString::fromUtf16(c.css));
        ASSERT_EQ(sheet.rules.size(), 1u) << QString::fromUtf16(c.css).toStdString();
        ASSERT_FALSE(sheet.rules[0].declarations.empty()) << QString::fromUtf16(c.css).toStdString();
        EXPECT_EQ(sheet.rules[0].declarations[0].wellFormed, c.wellFormed) << QString::fromUtf16(c.css).toStdString();
    }
}

TEST(CssPrinter, PrintsCompactlyAndReadsBackToTheSameRules)
{
    const QString source = u"a:hover , p { color : red !important; margin: 0 auto } @media screen { .x { top: 1px } }"
                           u" @charset \"utf-8\"; @import 'y'"_qs;
    // Compact printing drops spaces inside blocks and around braces but keeps the selector prelude
    // as written. It ends every statement at-rule with ";", including the last one.
    const QString printed = printCssCompact(parseCssStyleSheet(source));
    EXPECT_EQ(printed, u"a:hover , p{color:red!important;margin:0 auto}@media screen{.x{top:1px}}"
                       u"@charset \"utf-8\";@import 'y';");
    // Printing is a fixed point: reparsing and reprinting the printed text changes nothing.
    EXPECT_EQ(printCssCompact(parseCssStyleSheet(printed)), printed);
    EXPECT_EQ(serializeCssIdentifier(u"a:b"_qs), u"a\\:b");
    // A leading digit is written as a hex escape with a terminating space ("1" is U+0031), and ":"
    // is escaped with a backslash.
    EXPECT_EQ(serializeCssIdentifier(u"1x"_qs), u"\\31 x");
}

TEST(CssStyleSheet, DeepOrUnbalancedInputIsReadWithoutRecursion)
{
    // 200,000 unclosed parentheses would overflow a recursive reader. The value still parses,
    // marked not wellFormed.
    const QString deep = u"p{a:"_qs + u"("_qs.repeated(200'000) + u"}"_qs;
    const CssStyleSheet sheet = parseCssStyleSheet(deep);
    ASSERT_EQ(sheet.rules.size(), 1u);
    EXPECT_FALSE(sheet.rules[0].declarations.at(0).wellFormed);
    // 5000 unclosed nested @media blocks still come back as one top-level rule.
    const QString nestedMedia = u"@media a{"_qs.repeated(5000) + u"p{x:y}"_qs;
    const CssStyleSheet media = parseCssStyleSheet(nestedMedia);
    ASSERT_EQ(media.rules.size(), 1u);
    // Stray braces give a single rule with no declarations.
    const CssStyleSheet junk = parseCssStyleSheet(u"}}}{{{<<<"_qs);
    ASSERT_EQ(junk.rules.size(), 1u);
    EXPECT_TRUE(junk.rules[0].declarations.empty());
}

} // namespace
} // namespace veltrano::content::css
