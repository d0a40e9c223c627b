#include "mail/content/safe_message_html.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::content {
namespace {

const QString kHeadStart = u"<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                           u"content=\"width=device-width,initial-scale=1\"><style>"_qs;

// The body's inner HTML of the safe document, or "<refused>".
QString safeBody(const QString &html)
{
    const std::optional<QString> document = safeMessageHtml(html);
    if (!document)
        return u"<refused>"_qs;
    const qsizetype start = document->indexOf(u"</style></head><body>") + 21;
    return document->sliced(start, document->size() - start - 14);
}

QString nested(int levels, const QString &inner)
{
    return u"<div>"_qs.repeated(levels) + inner + u"</div>"_qs.repeated(levels);
}

TEST(SafeMessageHtml, DocumentFrame)
{
    const std::optional<QString> document =
        safeMessageHtml(u"<html><head><title>T</title><style>p { color: red; position: fixed }</style>"
                        u"<link rel=stylesheet href=https://example.com/a.css></head><body> <p>Hi</p> </body>"_qs);
    ASSERT_TRUE(document);
    EXPECT_EQ(*document,
              kHeadStart + u"p{color:red}\n"
                           u"html{margin:0!important;padding:0!important;max-width:100%!important;}\n"
                           u"body{box-sizing:border-box!important;margin:0!important;padding:0 14px!important;"
                           u"max-width:100%!important;background:#fff;color:#171717;font-family:Inter,Arial,sans-serif;"
                           u"font-size:15px;line-height:1.5;overflow-wrap:anywhere;}\n"
                           u"div,section,article,header,footer,main,center{max-width:100%!important;}\n"
                           u"table{max-width:100%!important;border-collapse:collapse;}\n"
                           u"img{max-width:100%!important;height:auto!important;}\n"
                           u"a{color:#315a7d;}\n"
                           u"pre{white-space:pre-wrap;overflow-wrap:anywhere;}\n"
                           u"</style></head><body><p>Hi</p></body></html>"_qs);
}

TEST(SafeMessageHtml, RemovesActiveContentWithWhatItHolds)
{
    EXPECT_EQ(safeBody(u"<script>alert(1)</script><iframe src=https://example.com>f</iframe>"
                       u"<form><label>field</label><input value=v></form><svg><text>vector</text></svg>"
                       u"<math><mi>m</mi></math><object>o</object><button>b</button><textarea>t</textarea>"
                       u"<select><option>o</option></select><video><source src=a></video>"
                       u"<!-- note --><div>kept <b>text</b></div><template>tpl</template>"_qs),
              u"<div>kept <b>text</b></div>");
}

TEST(SafeMessageHtml, AttributesAndLinks)
{
    const QString title1001(1001, u't');
    const QString class1000(1000, u'c');
    const struct {
        QString html;
        QString body;
    } cases[] = {
        {u"<p onclick='x()' ONMOUSEOVER=y data-x=1 title=' hi ' align=center>a</p>"_qs,
         u"<p title=\"hi\" align=\"center\">a</p>"_qs},
        {u"<p title='"_qs + title1001 + u"' class='"_qs + class1000 + u"'>a</p>"_qs,
         u"<p class=\""_qs + class1000 + u"\">a</p>"_qs},
        {u"<p title='' id=' '>a</p>"_qs, u"<p>a</p>"_qs},
        {u"<p style='color: red; position: fixed; behavior: url(x)'>a</p>"_qs, u"<p style=\"color:red\">a</p>"_qs},
        {u"<p style='position: fixed'>a</p>"_qs, u"<p>a</p>"_qs},
        {u"<a href='javascript:alert(1)' target=_blank>a</a>"_qs, u"<a>a</a>"_qs},
        {u"<a href=' https://Example.com/a b ' title=t>a</a>"_qs, u"<a title=\"t\">a</a>"_qs},
        {u"<a href=' https://Example.com/p?q=1 ' rel=opener title=t>a</a>"_qs,
         u"<a href=\"https://example.com/p?q=1\" title=\"t\" rel=\"nofollow noopener noreferrer\">a</a>"_qs},
        {u"<p href='https://example.com/' src=x>a</p>"_qs, u"<p>a</p>"_qs},
    };
    for (const auto &c : cases)
        EXPECT_EQ(safeBody(c.html), c.body) << c.html.toStdString();
}

TEST(SafeMessageHtml, Pictures)
{
    const struct {
        QString html;
        QString body;
    } cases[] = {
        {u"<img src='https://example.com/a.png' alt=A onerror=x>"_qs, u"<img src=\"https://example.com/a.png\" alt=\"A\">"_qs},
        {u"<img src='CID:%3CLogo.1@Example%3E'>"_qs, u"<img src=\"cid:logo.1@example\">"_qs},
        {u"<img src='http://example.com/a.png'>x"_qs, u"x"_qs},
        {u"<img src='data:image/png;base64,AAAA'>x"_qs, u"x"_qs},
        {u"<img>x"_qs, u"x"_qs},
        {u"<img src='https://example.com/a.png' width=2>x"_qs, u"x"_qs},
        {u"<img src='https://example.com/a.png' height=' 0PX '>x"_qs, u"x"_qs},
        {u"<img src='https://example.com/a.png' style='width: 1px'>x"_qs, u"x"_qs},
        {u"<img src='https://example.com/a.png' style='border:0; HEIGHT:2px'>x"_qs, u"x"_qs},
        {u"<img src='https://example.com/a.png' style='max-width:1px'>"_qs,
         u"<img src=\"https://example.com/a.png\" style=\"max-width:1px\">"_qs},
        {u"<img src='https://example.com/a.png' width=3 height='100 px'>"_qs,
         u"<img src=\"https://example.com/a.png\" width=\"3\" height=\"100 px\">"_qs},
    };
    for (const auto &c : cases)
        EXPECT_EQ(safeBody(c.html), c.body) << c.html.toStdString();

    const QString picture = u"<img src='https://example.com/a.png'>"_qs;
    EXPECT_EQ(safeBody(picture.repeated(51)).count(u"<img"), 50);
    // Refused pictures do not count against the fifty.
    EXPECT_EQ(safeBody(u"<img src='http://example.com/a.png'>"_qs.repeated(5) + picture.repeated(50)).count(u"<img"),
              50);
}

TEST(SafeMessageHtml, StyleSheetsWithinTheirLimits)
{
    QString html;
    for (int i = 0; i < 33; ++i)
        html += u"<style>.c%1{color:red}</style>"_qs.arg(i);
    const QString document = *safeMessageHtml(html + u"x"_qs);
    EXPECT_TRUE(document.contains(u".c31{color:red}\n.c0{") == false);
    EXPECT_TRUE(document.contains(u".c0{color:red}\n.c1{color:red}\n"));
    EXPECT_TRUE(document.contains(u".c31{color:red}\nhtml{"));
    EXPECT_FALSE(document.contains(u".c32{"));

    // About 40,000 bytes each: the second would pass 65,536 bytes in all and
    // ends the reading of sheets.
    auto bigSheet = [](QChar letter) {
        QString sheet;
        for (int i = 0; i < 20; ++i)
            sheet += u'.' + QString(1990, letter) + QString::number(i) + u"{color:red}"_qs;
        return u"<style>"_qs + sheet + u"</style>"_qs;
    };
    const QString budget = *safeMessageHtml(bigSheet(u'a') + bigSheet(u'b') + u"<style>.z{color:red}</style>x"_qs);
    EXPECT_TRUE(budget.contains(u"aaaa19{color:red}"));
    EXPECT_FALSE(budget.contains(u"bbbb"));
    EXPECT_FALSE(budget.contains(u".z{"));

    // A sheet whose text would end its "style" element early is left out:
    // an SVG "style" is markup, so its text may hold a decoded "</style>".
    const QString early = *safeMessageHtml(
        u"<svg><style>p[title=\"&lt;/style&gt;&lt;script&gt;alert(1)&lt;/script&gt;\"]{color:red}</style></svg>"
        u"<style>.b{color:green}</style>x"_qs);
    EXPECT_FALSE(early.contains(u"<script"));
    EXPECT_TRUE(early.contains(kHeadStart + u".b{color:green}\nhtml{"_qs));
}

TEST(SafeMessageHtml, RefusesBodiesOverItsLimits)
{
    // The document is depth 0, html 1, body 2: 253 divs put the text at 256.
    EXPECT_EQ(safeBody(nested(253, u"x"_qs)), nested(253, u"x"_qs));
    EXPECT_EQ(safeBody(nested(254, u"x"_qs)), u"<refused>");
    // Document, html, head, body and "x" are five nodes; comments count too.
    EXPECT_EQ(safeBody(u"x"_qs + u"<!---->"_qs.repeated(99'995)), u"x");
    EXPECT_EQ(safeBody(u"x"_qs + u"<!---->"_qs.repeated(99'996)), u"<refused>");
    // Input cut by the parser's nesting guard.
    EXPECT_EQ(safeBody(nested(600, u"x"_qs)), u"<refused>");

    EXPECT_EQ(safeBody(u""_qs), u"<refused>");
    EXPECT_EQ(safeBody(u"<body> \n <script>x</script> </body>"_qs), u"<refused>");
    EXPECT_EQ(safeBody(u"<frameset><frame src=https://example.com></frameset>"_qs), u"<refused>");

    const QString large = u"<p>"_qs + QString(393'216, u'x') + u"</p>"_qs;
    EXPECT_EQ(safeBody(large), u"<refused>");
    EXPECT_EQ(safeBody(u"x"_qs + QString(1'048'575, u' ')), u"x");
    EXPECT_EQ(safeBody(u"x"_qs + QString(1'048'576, u' ')), u"<refused>");

    // The largest document that fits and one unit more, with and without
    // white space after the body's content, which is trimmed before the
    // document is measured.
    const qsizetype frame = safeMessageHtml(u"<p>x</p>"_qs)->size() - 8;
    const qsizetype room = 393'216 - frame - 7;
    const QString fits = u"<p>"_qs + QString(room, u'x') + u"</p>"_qs;
    const QString over = u"<p>"_qs + QString(room + 1, u'x') + u"</p>"_qs;
    for (const QString &after : {QString(), QString(300'000, u'\n')}) {
        EXPECT_EQ(safeBody(fits + after), fits);
        EXPECT_EQ(safeBody(over + after), u"<refused>");
    }
}

TEST(SafeMessageHtml, PixelDimensions)
{
    const struct {
        QString text;
        std::optional<int> value;
    } cases[] = {
        {u"12"_qs, 12}, {u" 12PX\t"_qs, 12}, {u"99999"_qs, 99999}, {u"0"_qs, 0},
        {u"100000"_qs, std::nullopt}, {u"12 px"_qs, std::nullopt}, {u"12%"_qs, std::nullopt},
        {u"1.5"_qs, std::nullopt}, {u"-1"_qs, std::nullopt}, {u"px"_qs, std::nullopt}, {u""_qs, std::nullopt},
        {u"\u0661"_qs, std::nullopt}, // a digit outside ASCII
    };
    for (const auto &c : cases)
        EXPECT_EQ(_pixelDimension(c.text), c.value) << c.text.toStdString();

    EXPECT_EQ(_styleDimension(u"max-width:1px; width : 20px", u"width"), 20);
    EXPECT_EQ(_styleDimension(u"max-width:1px", u"width"), std::nullopt);
    EXPECT_EQ(_styleDimension(u"max-width:1px", u"width", true), 1);
    EXPECT_EQ(_styleDimension(u"width:;width:7", u"WIDTH"), 7);
    EXPECT_EQ(_styleDimension(u"width:auto;width:7", u"width"), std::nullopt); // the first match decides
}

} // namespace
} // namespace veltrano::content
