#include "mail/content/formatted_html_body.h"
#include "mail/content/prepared_body_texts.h"
#include "mail/content/readable_message_body.h"
#include "mail/content/safe_message_html.h"

#include "core/json.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::content {
namespace {

const QString kShortened = u"\n\n[Text shortened. Open the full message in webmail.]"_qs;
const QString kMessageShortened = u"\n\n[Message shortened. Open the full message in webmail.]"_qs;

// Every run text of a formatted body, joined.
QString runText(const std::optional<QString> &body)
{
    if (!body)
        return u"<none>"_qs;
    QString text;
    const json::Json parsed = json::parse(*body);
    for (const json::Json &run : parsed["runs"])
        text += QString::fromStdString(run["t"].get<std::string>());
    return text;
}

QString safeText(const std::optional<QString> &body)
{
    if (!body)
        return u"<none>"_qs;
    const json::Json parsed = json::parse(*body);
    return parsed.contains("html") ? QString::fromStdString(parsed["html"].get<std::string>()) : u"<none>"_qs;
}

TEST(PreparedBodyTexts, OneParseGivesWhatEachConversionGives)
{
    const QString page = u"<html><head><style>.hide{display:none} p{color:red;background:url(x)}</style></head>"
                         u"<body><div class=hide>hidden</div><table><tr><td style='color:#333;padding:4px'>"
                         u"<a href='https://example.com/a' style='padding:8px'>Buy</a> <b>now</b></td>"
                         u"<td><img src='https://example.com/i.png' alt='Pic' width=20></td></tr></table>"
                         u"<form>form text</form><ul><li>one<li>two</ul><p style='display:none'>no</p>"
                         u"<script>x()</script>end</body></html>"_qs;
    const struct {
        std::optional<QString> html;
        std::optional<QString> plain;
    } cases[] = {
        {page, std::nullopt},
        {page, u"Plain text wins"_qs},
        {std::nullopt, page}, // a plain part that is HTML
        {u"top"_qs + u"<div>"_qs.repeated(300) + u"deep"_qs, std::nullopt},
        {u"<p>"_qs + QString(1'048'576, u'x'), std::nullopt}, // over the size limit
        {u"<p> </p>"_qs, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        const std::optional<QString> formattedSource = c.html ? c.html : c.plain;
        const PreparedBodyTexts texts = preparedBodyTexts(c.html, c.plain, formattedSource);
        EXPECT_EQ(texts.readable, readableMessageBody(c.html, c.plain));
        EXPECT_EQ(texts.formatted, formattedSource ? formattedHtmlBody(*formattedSource) : std::nullopt);
    }
    // Different HTML for each: each is read on its own.
    const PreparedBodyTexts apart = preparedBodyTexts(u"<p>readable</p>"_qs, std::nullopt, u"<p>formatted</p>"_qs);
    EXPECT_EQ(apart.readable, u"readable");
    EXPECT_EQ(runText(apart.formatted), u"formatted");
}

TEST(PreparedBodyTexts, TextAfterADeepNestIsKept)
{
    const auto nest = [](int levels) {
        return u"<div>"_qs.repeated(levels) + u"deep"_qs + u"</div>"_qs.repeated(levels)
            + u"<p>The paragraph after the nest.</p>"_qs;
    };
    const QString html512 = nest(512);
    const PreparedBodyTexts at512 = preparedBodyTexts(html512, std::nullopt, html512);
    // Below 256 levels nothing is shown, and the notice says so.
    EXPECT_EQ(at512.readable, u"The paragraph after the nest."_qs + kShortened);
    EXPECT_EQ(runText(at512.formatted), u"The paragraph after the nest."_qs + kMessageShortened);
    for (const int levels : {600, 50'000}) {
        const QString html = nest(levels);
        const PreparedBodyTexts texts = preparedBodyTexts(html, std::nullopt, html);
        EXPECT_EQ(texts.readable, at512.readable) << levels;
        EXPECT_EQ(texts.formatted, at512.formatted) << levels;
        EXPECT_EQ(safeMessageHtml(html), safeMessageHtml(html512)) << levels;
    }
    // Within the safe document's 256 levels, the paragraph is there too.
    const QString shallow = nest(200);
    EXPECT_TRUE(safeText(preparedBodyTexts(shallow, std::nullopt, shallow).formatted)
                    .contains(u"<p>The paragraph after the nest.</p>"));
}

TEST(PreparedBodyTexts, FormContentReachesNoOutput)
{
    for (const QString &form : {u"<form>inside</form>"_qs, u"<form><div>block</div>inside</form>"_qs,
                                u"<form>inside <b>bold</b> inside</form>"_qs}) {
        const QString html = u"<p>before</p>"_qs + form + u"after"_qs;
        const PreparedBodyTexts texts = preparedBodyTexts(html, std::nullopt, html);
        for (const QString &output : {texts.readable, runText(texts.formatted), safeText(texts.formatted)}) {
            EXPECT_TRUE(output.contains(u"before") && output.contains(u"after")) << output.toStdString();
            EXPECT_FALSE(output.contains(u"inside") || output.contains(u"block") || output.contains(u"bold"))
                << output.toStdString();
        }
    }
}

} // namespace
} // namespace veltrano::content
