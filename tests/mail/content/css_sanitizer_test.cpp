/*
 * Checks the CSS sanitiser from the outside. Single inline styles go through _sanitizeDeclarations
 * and _safeStyleValue, and a reused InlineStyleSanitizer must give exactly what a fresh reading
 * gives. Whole sheets go through _sanitizeStyleSheet, whose size and count limits are pinned at
 * their exact edges.
 */
#include "mail/content/css_sanitizer.h"

#include <gtest/gtest.h>

namespace veltrano::content {
namespace {

// Kept output lowercases property names and "!important" but leaves values as written ("12PX",
// "Red"). It drops white space and joins kept declarations with ";". Escaped or comment-split
// forms of refused names and functions are refused, as is a star or underscore prefix.
TEST(CssSanitizer, InlineStylesKeepOnlySafeAllowedDeclarations)
{
    // Each case pairs an input style with the exact text that must survive; an empty string means
    // nothing is kept.
    const struct {
        const char16_t *style;
        const char16_t *kept;
    } cases[] = {
        {u"color: #333; behavior: url(x.htc); position: fixed", u"color:#333"},
        {u"font-size: 12px ! important", u"font-size:12px!important"},
        {u"FONT-SIZE:12PX!IMPORTANT;Color:Red", u"font-size:12PX!important;color:Red"},
        {u"background: url(https://t.example/p.gif); background-color: #fff", u"background-color:#fff"},
        {u"width: EXPRESSION(alert(1)); height: expression (1)", u""},
        {u"font-family: '@import'; color: javascript:x", u""},
        {u"background: \\75rl(https://t.example/p.gif)", u""}, // an escaped url()
        {u"background: u\\72l('x')", u""},
        {u"width: expr/**/ession(1); color: java/**/script:alert(1)", u""}, // comments inside
        {u"background: image-set('https://t.example/p.gif' 1x)", u""},
        {u"\\62 ehavior: x; \\63olor: blue", u"color:blue"}, // escaped names are read decoded
        {u"*color: red; _color: red; -moz-binding: x", u""},
        {u"color: -MoZ-BiNdInG; width: Binding; height: bindin", u"width:Binding;height:bindin"},
        {u"color: red; font-family: \"unterminated", u"color:red"},
        {u"color:", u""},
        {u"color: red} p {color: blue", u"color:red"},
        {u"}}}{{{", u""},
    };
    // The input is streamed on failure so that a broken row can be found among the cases.
    for (const auto &c : cases) {
        EXPECT_EQ(_sanitizeDeclarations(QString::fromUtf16(c.style)), QString::fromUtf16(c.kept))
            << QString::fromUtf16(c.style).toStdString();
    }
    // A value of 500 characters passes and 501 does not. An empty value is also refused.
    EXPECT_TRUE(_safeStyleValue(QString(500, u'a')));
    EXPECT_FALSE(_safeStyleValue(QString(501, u'a')));
    EXPECT_FALSE(_safeStyleValue(u""_qs));
    // An over-long value drops its whole declaration, so a style holding only that declaration
    // sanitises to empty.
    EXPECT_EQ(_sanitizeDeclarations(u"font-family:"_qs + QString(501, u'a')), u"");
}

// One sanitiser shares its work between the styles of a document: equal
// styles, and equal declarations within different styles, whether a style
// is read declaration by declaration (plain text) or parsed whole (quotes,
// escapes, comments, blocks). Its answers must be those of a fresh reading.
TEST(CssSanitizer, SharedInlineStyleWorkGivesTheSameDeclarations)
{
    const char16_t *styles[] = {
        u"color:red;padding:4px",
        u"padding:4px;color:red",
        u"  color:red ;; padding : 4px ;",
        u"color:red;font-family:'Segoe UI',Arial", // parsed whole, shares "color:red"
        u"color:red\\9;color:red", // an escape: parsed whole
        u"color:red/**/;color:red",
        u"*color:red;color:red",
        u"color:red !important;color:red!important;COLOR:RED",
        u"color:red\\",
        u"color:red\\;padding:1px",
        u"\\fcolor:red;\\f color:red",
        u"color:red\\f;color:red\\f ",
        u"\\ccolor:red",
        u"color:red} p {color:blue",
        u"color:red --> ; padding:0 -->",
        u"-->color:red;color:#333",
        u"color;red:;:red;color:",
        u"font-size:12px;font-size:12px ! important;width:100%;max-width:600px",
        u"margin:0;mso-line-height-rule:exactly;line-height:150%;color:#333333;",
        u"background: url(x);background-color:#fff",
        u"display:none;opacity:0;visibility:hidden",
        u"color:\\0 red;color:red\\0",
        u"\fcolor:red\f;\f color:red;\tcolor:red\r\n", // CSS white space around declarations
        u"font-family:'Helvetica Neue',Arial;color:rgb(1, 2, 3);color:red",
        u"font-family:\"a;b\";color:red", // a ";" in a string: parsed whole
        u"font-family:'a;color:red",
        u"font-family:'a\ncolor:red';color:red",
        u"color:rgb(1;2);color:red",
        u"color:rgb(1,2;color:red",
        u"color:red);color:rgb((1));width:calc(1px + (2px))",
        u"background:url(a'b);color:red;x:'",
        u"background:url(a\"b;c);color:red",
        u"color:-MoZ-BiNdInG;width:Binding;height:bindin",
    };
    // The shared instance keeps whatever it learned on the first pass, so the second pass checks
    // that reused results still match. A fresh instance per style and _sanitizeDeclarations serve
    // as the baseline.
    InlineStyleSanitizer shared;
    for (int pass = 0; pass < 2; ++pass) {
        for (const char16_t *style : styles) {
            const QString text = QString::fromUtf16(style);
            EXPECT_EQ(shared(text), _sanitizeDeclarations(text)) << text.toStdString() << " pass " << pass;
            InlineStyleSanitizer fresh;
            EXPECT_EQ(fresh(text), _sanitizeDeclarations(text)) << text.toStdString();
        }
    }
    // Pins the actual output as well: empty declarations and the spaces around names, colons and
    // separators are dropped.
    EXPECT_EQ(shared(u"  color:red ;; padding : 4px ;"_qs), u"color:red;padding:4px");
}

TEST(CssSanitizer, SheetsKeepRuleSetsAndMediaBlocksWithinTheirLimits)
{
    // The @import and @font-face rules vanish and "position" is removed. The ".x" rule set loses
    // its only declaration and so disappears entirely.
    EXPECT_EQ(_sanitizeStyleSheet(u"@import url(a.css); @font-face { font-family: x; src: url(f.woff) }"
                                  u" p { color: red; position: fixed } .x { behavior: url(b) }"_qs),
              u"p{color:red}");
    // The media prelude is kept as written while nested @page is dropped; ".b" empties because
    // "top" is refused.
    EXPECT_EQ(_sanitizeStyleSheet(u"@media screen and (max-width: 600px) { .a { Width: 100% !important } "
                                  u".b { top: 0 } @page { margin: 0 } }"_qs),
              u"@media screen and (max-width: 600px){.a{width:100%!important}}");
    // A media block whose rules all empty out is removed with them.
    EXPECT_EQ(_sanitizeStyleSheet(u"@media print { .b { top: 0 } }"_qs), u"");

    // The first "a" plus 15 appended ",a" make 16 queries, the most a media prelude may hold.
    QString queries = u"a"_qs;
    for (int i = 1; i < 16; ++i)
        queries += u",a"_qs;
    EXPECT_EQ(_sanitizeStyleSheet(u"@media "_qs + queries + u"{p{color:red}}"_qs),
              u"@media "_qs + queries + u"{p{color:red}}"_qs);
    // A seventeenth query makes the whole sheet sanitise to empty, not just the media block.
    EXPECT_EQ(_sanitizeStyleSheet(u"@media "_qs + queries + u",a{p{color:red}}"_qs), u""); // 17 queries

    // A selector prelude of 2000 characters is kept; 2001 refuses the sheet.
    EXPECT_EQ(_sanitizeStyleSheet(QString(2000, u'p') + u"{color:red}"_qs), QString(2000, u'p') + u"{color:red}"_qs);
    EXPECT_EQ(_sanitizeStyleSheet(QString(2001, u'p') + u"{color:red}"_qs), u"");

    // Of 600 rule sets only the first 512 are kept, in source order, so the last one kept is
    // ".c511".
    QString many;
    for (int i = 0; i < 600; ++i)
        many += u".c%1{color:red}"_qs.arg(i);
    const QString kept = _sanitizeStyleSheet(many);
    EXPECT_EQ(kept.count(u'{'), 512);
    EXPECT_TRUE(kept.endsWith(u".c511{color:red}"));

    // "p{color:red}" is 12 characters, so this padding makes the sheet exactly 131,072 characters,
    // which is accepted; one more refuses it.
    EXPECT_EQ(_sanitizeStyleSheet(u"p{color:red}"_qs + QString(131'072 - 12, u' ')), u"p{color:red}");
    EXPECT_EQ(_sanitizeStyleSheet(u"p{color:red}"_qs + QString(131'073 - 12, u' ')), u"");
    // Unbalanced braces, an unclosed block, a bare comment marker, a lone backslash and unclosed
    // nested media all yield empty output.
    for (const char16_t *unreadable : {u"}}}{{{<<<", u"p{", u"<!-- -->", u"\\", u"@media{@media{"})
        EXPECT_EQ(_sanitizeStyleSheet(QString::fromUtf16(unreadable)), u"") << QString::fromUtf16(unreadable).toStdString();
}

} // namespace
} // namespace veltrano::content
