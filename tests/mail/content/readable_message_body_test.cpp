#include "mail/content/html_message_sniffing.h"
#include "mail/content/readable_message_body.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::content {
namespace {

const QString kNoReadableText = u"This HTML message has no readable text. Open it in webmail."_qs;
const QString kShortened = u"\n\n[Text shortened. Open the full message in webmail.]"_qs;

TEST(ReadableMessageBody, ChoosesThePart)
{
    const QString html = u"<p>From <b>HTML</b></p>"_qs;
    const struct {
        std::optional<QString> html;
        std::optional<QString> plain;
        QString text;
    } cases[] = {
        {html, u"  Plain text\n"_qs, u"  Plain text\n"_qs}, // unchanged, untrimmed
        {html, u" \n\u3000"_qs, u"From HTML"_qs}, // white space only counts as absent
        {html, std::nullopt, u"From HTML"_qs},
        {u" "_qs, u"\t"_qs, u"This message has no text body."_qs},
        {std::nullopt, std::nullopt, u"This message has no text body."_qs},
        {std::nullopt, u"<html><body><p>Hi</p></body></html>"_qs, u"Hi"_qs},
        {u"<p>Rich</p>"_qs, u"<html>plain that is HTML"_qs, u"Rich"_qs},
    };
    for (const auto &c : cases)
        EXPECT_EQ(readableMessageBody(c.html, c.plain), c.text);
}

TEST(ReadableMessageBody, SniffsHtml)
{
    const struct {
        QString text;
        bool html;
    } cases[] = {
        {u""_qs, false},
        {u"a<br>b<br>c<br>d"_qs, false},
        {u"a<br>b<br>c<br>d<br/>"_qs, true},
        {u"<p class=\"x\">1</P><TD><Br/>"_qs, true},
        {u"<!DOCTYPE  HTML>"_qs, true},
        {u"<!doctype htmlx>"_qs, false},
        {u"text <html> text"_qs, true},
        {u"<body\tclass=x>"_qs, true},
        {u"<bodyx> <header2> <paragraph>"_qs, false},
        {u"<p "_qs + QString(1025, u'a') + u"><p><p><p>"_qs, false},
        {QString(131'072, u'x') + u"<html>"_qs, false},
        {QString(131'066, u'x') + u"<html>"_qs, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(looksLikeHtmlMessage(c.text), c.html) << c.text.left(40).toStdString();
}

TEST(ReadableMessageBody, HtmlAsReadableText)
{
    const struct {
        QString html;
        QString text;
    } cases[] = {
        {u"one<br><br><br><br>two"_qs, u"one\n\ntwo"_qs},
        {u"<p>  a \n b </p><div><p>c</p></div>"_qs, u"a b\n\nc"_qs},
        // Every block ends its line and the next one starts a new one: items
        // and rows stand one empty line apart.
        {u"<ul><li>one</li><li>two</li></ul>"_qs, u"\u2022 one\n\n\u2022 two"_qs},
        {u"<table><tr><td>a</td><th>b</th></tr><tr><td>c</td></tr></table>"_qs, u"a | b |\n\nc |"_qs},
        {u"<a href='https://example.com/'>https://example.com/</a>"_qs, u"https://example.com/"_qs},
        {u"<a href='https://Example.com'>https://example.com</a>"_qs, u"https://example.com"_qs},
        {u"<a href='https://example.com/x'>Read</a> more"_qs, u"Read [https://example.com/x] more"_qs},
        {u"<a href='javascript:x()'>Read</a>"_qs, u"Read"_qs},
        {u"<a href='https://example.com/'><img alt='Logo'></a>"_qs, u"Logo"_qs},
        {u"<a href='https://example.com/'>"_qs + QString(201, u'w') + u"</a>"_qs, QString(201, u'w')},
        {u"<a href='https://example.com/'> "_qs + QString(200, u'w') + u" </a>"_qs,
         QString(200, u'w') + u"  [https://example.com/]"_qs}, // the text's own space, then the suffix
        {u"<img alt='' title=T>x<img title=' A  B '>"_qs, u"xA B"_qs},
        {u"<img alt='"_qs + QString(600, u'a') + u"'>"_qs, QString(500, u'a') + QChar(0x2026)},
        {u"<head><title>T</title></head><script>s</script><p>Body</p><hr>end"_qs, u"Body\n\nend"_qs},
        {u"<style>.x{display:none}</style><p class=x>a</p><p hidden>b</p><script>c</script>"
         u"<div style='visibility:hidden'>d</div><template>t</template>"_qs,
         kNoReadableText},
        {u"<p> </p>"_qs, kNoReadableText},
    };
    for (const auto &c : cases)
        EXPECT_EQ(readableHtmlText(c.html), c.text) << c.html.left(80).toStdString();
}

TEST(ReadableMessageBody, LimitsEndTheTextWithTheNotice)
{
    const QString deep = u"top"_qs + u"<span>"_qs.repeated(300) + u"deep"_qs;
    EXPECT_EQ(readableHtmlText(deep), u"top"_qs + kShortened);

    EXPECT_EQ(readableHtmlText(u"x"_qs + QString(1'048'575, u' ')), u"x");
    EXPECT_EQ(readableHtmlText(u"x"_qs + QString(1'048'576, u' ')),
              u"This HTML body exceeds the current text-view limit. Open it in webmail.");

    // 100,000 entries: the document, html, head and body come first.
    const QString many = u"<br>"_qs.repeated(99'990) + u"<b>x</b>"_qs.repeated(20);
    const QString text = readableHtmlText(many);
    EXPECT_TRUE(text.endsWith(kShortened));
    EXPECT_LT(text.count(u'x'), 20);
}

} // namespace
} // namespace veltrano::content
