/*
 * Tests turning an HTML message into a stored formatted body. A version 1 body is JSON with "v"
 * and a "runs" array of text pieces carrying marks such as bold, link, picture, alignment or
 * heading. A version 3 body adds the document from safeMessageHtml next to the same runs. runsOf
 * is the shared check: it builds the version 1 body, requires that it decodes, and returns the
 * runs for comparison that ignores key order. Cases cover layout, marks, left-out content, picture
 * rules, the limits that end a body with kNotice, and boundPictureSize itself.
 */
#include "mail/content/formatted_body_decoder.h"
#include "mail/content/formatted_html_body.h"
#include "mail/content/formatted_run_writer.h"
#include "mail/content/safe_message_html.h"

#include "core/json.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::content {
namespace {

using Runs = nlohmann::json; // compared without regard to key order

// Appended whenever a limit cuts the content. It is 56 UTF-16 units long, the two line breaks
// included, which the limit arithmetic below relies on.
const QString kNotice = u"\n\n[Message shortened. Open the full message in webmail.]"_qs;

// The runs of the version 1 body, or null; every body must also decode.
Runs runsOf(const QString &html)
{
    // No body at all comes back as JSON null, so a case can expect the text "null".
    const std::optional<QString> body = _formattedRunBody(html);
    if (!body)
        return nullptr;
    // Only the first 300 units of a failing body are printed, which keeps the failure output
    // readable for very long bodies.
    EXPECT_NO_THROW(decodeFormattedBody(*body)) << body->left(300).toStdString();
    const json::Json parsed = json::parse(*body);
    // The writer must put "v" first, so a reader can see the version before the rest of the
    // object.
    EXPECT_EQ(parsed.begin().key(), "v");
    // Dumping and reparsing moves the runs from json::Json into nlohmann::json, whose equality
    // ignores key order.
    return Runs::parse(parsed["runs"].dump());
}

Runs expected(const char *json)
{
    return Runs::parse(json);
}

// Reads the "t" of the final run, which is where the notice lands after a cut.
QString lastText(const Runs &runs)
{
    return QString::fromStdString(runs.back()["t"].get<std::string>());
}

// Counts UTF-16 units over every run, the unit in which the 60,000 text limit is measured.
qsizetype totalUnits(const Runs &runs)
{
    qsizetype total = 0;
    for (const auto &run : runs)
        total += QString::fromStdString(run["t"].get<std::string>()).size();
    return total;
}

// The list cases show the start number falling back to 1 when it is 10000 or not a number, while a
// negative start such as -2 is kept. A table cell holding only a space adds nothing. A dt becomes
// bold and its dd an indented new line. Input whose only text is a lone "|" in a paragraph and in
// cells gives no body at all.
TEST(FormattedHtmlBody, LineBreaksListsAndBlocks)
{
    const struct {
        QString html;
        const char *runs;
    } cases[] = {
        {u"one<br><br>two"_qs, R"([{"t":"one\ntwo"}])"},
        {u"<div>a<div><p>b</p></div>c</div>"_qs, R"([{"t":"a\nb\nc"}])"},
        {u"<p>a</p>\n\n<p>b</p>"_qs, R"([{"t":"a\nb"}])"},
        {u"<ol start=3><li>a<li>b</ol>"_qs, R"([{"t":"3. a\n4. b"}])"},
        {u"<ol start=10000><li>a</ol><ol start=x><li>b</ol><ol start=-2><li>c</ol>"_qs,
         R"([{"t":"1. a\n1. b\n-2. c"}])"},
        {u"<ul><li>a<ul><li>b</ul></ul>"_qs, "[{\"t\":\"\\u2022 a\\n  \\u2022 b\"}]"},
        {u"<table><tr><td> </td><td>x</td></tr><tr><td>y</td></tr></table>"_qs, R"([{"t":"x\ny"}])"},
        {u"<dl><dt>Term<dd>Meaning</dl>"_qs, R"([{"t":"Term","b":true},{"t":"\n  Meaning"}])"},
        {u"a<hr>b"_qs, "[{\"t\":\"a\\n\\u2500\\u2500\\u2500\\u2500\\u2500\\u2500\\u2500\\u2500\\u2500\\u2500\\u2500\\u2500"
                       "\\u2500\\u2500\\u2500\\u2500\\u2500\\u2500\\u2500\\u2500\\nb\"}]"},
        {u"<blockquote>q</blockquote>"_qs, "[{\"t\":\"\\u2502 q\",\"i\":true}]"},
        {u"x<pre>  a\n    b</pre>"_qs, R"([{"t":"x\n"},{"t":"  a\n    b","c":true}])"},
        {u"<span>a</span>\n <span>b</span> <br> c"_qs, R"([{"t":"a b\n c"}])"},
        {u"<i>a</i> <i>b</i>"_qs, R"([{"t":"a","i":true},{"t":" "},{"t":"b","i":true}])"},
        {u"<p>|</p><table><tr><td>|</td><td>|</td></tr></table>"_qs, "null"},
    };
    // A failing case prints its HTML input so it can be found among the others.
    for (const auto &c : cases)
        EXPECT_EQ(runsOf(c.html), expected(c.runs)) << c.html.toStdString();
}

// Shows what the marks become. A link host is lowercased, and "role=BUTTON" (in any case) or a
// padding style adds "k". A javascript href loses both the link and the button mark. An inner
// mailto anchor neither keeps its own address nor inherits the outer one. Alignment reads q 1 for
// center and 2 for right, while left and justify give none. The justify attribute wins over a
// center style.
TEST(FormattedHtmlBody, MarksLinksAndButtons)
{
    const struct {
        QString html;
        const char *runs;
    } cases[] = {
        {u"<a href='https://Example.com/x'><b>Go</b></a>"_qs, R"([{"t":"Go","b":true,"l":"https://example.com/x"}])"},
        {u"<a role=BUTTON href='https://example.com/'>Go</a>"_qs, R"([{"t":"Go","l":"https://example.com/","k":true}])"},
        {u"<a style='Padding : 4px' href='https://example.com/'>Go</a>"_qs,
         R"([{"t":"Go","l":"https://example.com/","k":true}])"},
        {u"<a role=button href='javascript:x()'>Go</a>"_qs, R"([{"t":"Go"}])"},
        {u"<a href='https://example.com/a'>x<a href='mailto:a@b'>y</a></a>"_qs,
         R"([{"t":"x","l":"https://example.com/a"},{"t":"y"}])"},
        {u"<h2>T</h2><i>i</i><u>u</u><del>s</del><code>c</code>"_qs,
         R"([{"t":"T","h":2,"b":true},{"t":"\n"},{"t":"i","i":true},{"t":"u","u":true},{"t":"s","s":true},{"t":"c","c":true}])"},
        {u"<div align=center>a<p style='TEXT-ALIGN: right'>b<span align=left>c</span></p></div>"_qs,
         R"([{"t":"a","q":1},{"t":"\n"},{"t":"b","q":2},{"t":"c"}])"},
        {u"<div align=justify style='text-align:center'>a</div>"_qs, R"([{"t":"a"}])"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(runsOf(c.html), expected(c.runs)) << c.html.toStdString();
}

// Text hidden by a sheet class or the hidden attribute is dropped, as is the content of script,
// button and template. Only the last paragraph survives.
TEST(FormattedHtmlBody, LeavesOutHiddenActiveAndEmbeddedContent)
{
    EXPECT_EQ(runsOf(u"<style>.x{display:none}</style><p class=x>hidden</p><p hidden>also</p>"
                     u"<script>code</script><button>b</button><template>t</template><p>shown</p>"_qs),
              expected(R"([{"t":"shown"}])"));
}

// A picture run has empty "t", its source in "m", alt with spaces collapsed and trimmed in "a",
// and sizes in "w" and "z". Sizes come from attributes, including "30px", or from a style. A title
// stands in for a missing alt, but an empty alt suppresses the title.
TEST(FormattedHtmlBody, Pictures)
{
    const QString src = u"src='https://example.com/p.png'"_qs;
    const struct {
        QString html;
        const char *runs;
    } cases[] = {
        {u"<a href='https://example.com/'><img "_qs + src + u" alt=' A  logo ' width=40 height='30px'></a>"_qs,
         R"([{"t":"","m":"https://example.com/p.png","a":"A logo","l":"https://example.com/","w":40,"z":30}])"},
        {u"<p align=center><img "_qs + src + u" title=T style='width: 50px; height: 20px'></p>"_qs,
         R"([{"t":"","m":"https://example.com/p.png","a":"T","q":1,"w":50,"z":20}])"},
        {u"<img "_qs + src + u" alt='' title=T>"_qs, R"([{"t":"","m":"https://example.com/p.png"}])"},
        // Left out without a notice: http, content ids, refused addresses, dots.
        {u"x<img src='http://example.com/p.png'>"_qs, R"([{"t":"x"}])"},
        {u"x<img src='cid:logo'>"_qs, R"([{"t":"x"}])"},
        {u"x<img src='https://exa mple.com/p.png'>"_qs, R"([{"t":"x"}])"},
        {u"x<img "_qs + src + u" width=1>"_qs, R"([{"t":"x"}])"},
        {u"x<img "_qs + src + u" style='max-width:2px'>"_qs, R"([{"t":"x"}])"},
        {u"x<img "_qs + src + u" style='line-height:1'>"_qs, R"([{"t":"x"}])"},
        // Sizes over 4096 are brought down, in proportion when both are known.
        {u"<img "_qs + src + u" width=5000 height=2500>"_qs, R"([{"t":"","m":"https://example.com/p.png","w":4096,"z":2048}])"},
        {u"<img "_qs + src + u" width=99999 height=4>"_qs, R"([{"t":"","m":"https://example.com/p.png","w":4096,"z":3}])"},
        {u"<img "_qs + src + u" style='height:99999px'>"_qs, R"([{"t":"","m":"https://example.com/p.png","z":4096}])"},
        {u"<img "_qs + src + u" width=4096 height=3>"_qs, R"([{"t":"","m":"https://example.com/p.png","w":4096,"z":3}])"},
    };
    // Each case is compared with its expected runs and reports its HTML on failure.
    for (const auto &c : cases)
        EXPECT_EQ(runsOf(c.html), expected(c.runs)) << c.html.toStdString();

    // An alt of 600 units is cut to 499 units plus an ellipsis, 500 in all.
    const Runs longAlt = runsOf(u"<img "_qs + src + u" alt='"_qs + QString(600, u'a') + u"'>"_qs);
    const QString alt = QString::fromStdString(longAlt[0]["a"].get<std::string>());
    EXPECT_EQ(alt, QString(499, u'a') + QChar(0x2026));

    // Fifty-one pictures give 51 runs: the first fifty, then the notice in place of the 51st.
    const Runs many = runsOf((u"<img "_qs + src + u">"_qs).repeated(51));
    EXPECT_EQ(many.size(), 51u); // 50 pictures and the notice
    EXPECT_EQ(lastText(many), kNotice);
}

TEST(FormattedHtmlBody, LimitsCutTheContentAndEndWithTheNotice)
{
    // 70,000 x in one paragraph become one run of 59,999 units: 59,943 x followed by the 56-unit
    // notice.
    const Runs text = runsOf(u"<p>"_qs + QString(70'000, u'x') + u"</p>"_qs);
    ASSERT_EQ(text.size(), 1u);
    // The paragraph's opening line break counted against the limit before
    // the end cleanup removed it.
    EXPECT_EQ(lastText(text).size(), 60'000 - 1);
    EXPECT_EQ(lastText(text).count(u'x'), 60'000 - 56 - 1);
    EXPECT_TRUE(lastText(text).endsWith(kNotice));

    // The 300 nested divs pass the depth limit, so the content ends in the notice before "deep" is
    // reached.
    const Runs deep = runsOf(u"top"_qs + u"<div>"_qs.repeated(300) + u"deep"_qs);
    EXPECT_TRUE(lastText(deep).endsWith(kNotice));
    EXPECT_FALSE(lastText(deep).contains(u"deep"));

    // Alternating marks make a run per piece: 5,000 runs at most.
    const Runs runs = runsOf(u"<b>x</b>y"_qs.repeated(3000));
    EXPECT_LE(runs.size(), 5000u);
    EXPECT_EQ(lastText(runs), kNotice);

    // Runs that repeat a long link are cut to the byte limit of a body.
    const QString link = u"https://example.com/"_qs + QString(4000, u'a');
    // Each of about 4,000 runs repeats a link of 4,020 units, far beyond a mebibyte of UTF-8, so
    // only the byte limit can stop it.
    const std::optional<QString> body =
        _formattedRunBody(u"<a href='"_qs + link + u"'>"_qs + u"<b>x</b>y"_qs.repeated(2000) + u"</a>"_qs);
    ASSERT_TRUE(body);
    EXPECT_LE(body->toUtf8().size(), 1'048'576);
    // In the raw JSON the notice's line breaks appear escaped, followed by the closing quote,
    // brace, bracket and brace.
    EXPECT_TRUE(body->endsWith(u"\\n\\n[Message shortened. Open the full message in webmail.]\"}]}"));
    EXPECT_NO_THROW(decodeFormattedBody(*body));

    // Every cut body is written as the JSON writer writes its values.
    for (const QString &html : {u"<a href='"_qs + link + u"'>"_qs + u"<b>x</b>y"_qs.repeated(2000) + u"</a>"_qs,
                                u"<b>x</b>y"_qs.repeated(3000), u"<b>"_qs + QString(70'000, u'x') + u"</b>y"_qs,
                                u"<i>a</i>"_qs + QString(70'000, u'x'), u"top"_qs + u"<div>"_qs.repeated(300)}) {
        const std::optional<QString> cut = _formattedRunBody(html);
        ASSERT_TRUE(cut);
        EXPECT_TRUE(cut->endsWith(u"webmail.]\"}]}"));
        // Reparsing and rewriting must give the same text, so the cut body matches the writer's
        // escaping and layout exactly.
        EXPECT_EQ(*cut, json::dumpText(json::parse(*cut)));
        EXPECT_NO_THROW(decodeFormattedBody(*cut)); // within the text limit: no run kept its uncut text
    }

    // Text exactly at the limit is not shortened.
    EXPECT_EQ(totalUnits(runsOf(QString(60'000, u'x'))), 60'000);
    // Input of 1,048,577 units, one past a mebibyte, gives no body.
    EXPECT_EQ(runsOf(QString(1'048'577, u'x')), Runs(nullptr));
}

// The version 3 body has exactly three keys with "v" first. Its runs equal the version 1 runs, and
// its html has lost the onclick attribute and the script.
TEST(FormattedHtmlBody, VersionThreeCarriesTheSafeDocument)
{
    const QString html = u"<p onclick=x()>Hello <b>world</b></p><script>s()</script>"_qs;
    const json::Json body = json::parse(*formattedHtmlBody(html));
    const json::Json v1 = json::parse(*_formattedRunBody(html));
    ASSERT_EQ(body.size(), 3u);
    EXPECT_EQ(body.begin().key(), "v");
    EXPECT_EQ(body["v"], 3);
    EXPECT_EQ(body["runs"], v1["runs"]);
    const QString document = QString::fromStdString(body["html"].get<std::string>());
    EXPECT_TRUE(document.endsWith(u"<body><p>Hello <b>world</b></p></body></html>"));

    // A body the safe document refuses is stored as version 1.
    const QString deep = u"top"_qs + u"<div>"_qs.repeated(300);
    // 300 nested divs are refused by safeMessageHtml, so the version 1 body is returned unchanged.
    EXPECT_EQ(formattedHtmlBody(deep), _formattedRunBody(deep));
    // A message with nothing but a script gives no body in either form.
    EXPECT_EQ(formattedHtmlBody(u"<script>x</script>"_qs), std::nullopt);
}

// The body is exactly what the JSON writer makes of the three values,
// whatever characters the safe document and the runs hold, and whatever
// keys the runs carry.
TEST(FormattedHtmlBody, VersionThreeIsWrittenAsTheJsonWriterWritesIt)
{
    // The inputs hold quotes, a backslash, tab, control characters, U+2028, an emoji and CRLF
    // inside pre, which test escaping in both the html and the runs.
    for (const QString &html :
         {u"<p title='\"q\" \\ &amp;'>a\tb\u0001c\u007f \u00e9\u2028 \U0001F600</p><pre>x\r\ny</pre>"_qs,
          u"<p>plain</p>"_qs,
          // Every key a run can carry.
          u"<h2 align='center'><a href='https://e.example/a?q=%22c%22' role='button'><b><i><u><s><code>x\\y"
          u"</code></s></u></i></b></a></h2><p align='right'><a href='https://e.example/'><img "
          u"src='https://e.example/p.png' width='20' height='30' alt='a \"b\"'></a></p>"_qs}) {
        const std::optional<QString> safe = safeMessageHtml(html);
        ASSERT_TRUE(safe);
        json::Json expected = json::Json::object();
        expected["v"] = 3;
        expected["html"] = json::fromQString(*safe);
        expected["runs"] = json::parse(*_formattedRunBody(html))["runs"];
        // The comparison is of text, so the escaping and the order v, html, runs must match the
        // writer exactly.
        EXPECT_EQ(formattedHtmlBody(html), json::dumpText(expected));
    }
}

// boundPictureSize edits both values in place. For example, 8192 by 100 halves to 4096 by 50, and
// 99999 by 5 becomes 4096 by 3 rather than the near-zero height strict proportion would give. A
// missing side stays missing, and 4096 itself is untouched.
TEST(FormattedHtmlBody, PictureSizesAreBoundedForTheDecoder)
{
    const struct {
        std::optional<int> width, height, boundedWidth, boundedHeight;
    } cases[] = {
        {4096, 4096, 4096, 4096},
        {8192, 100, 4096, 50},
        {100, 8192, 50, 4096},
        {99999, 5, 4096, 3},
        {99999, std::nullopt, 4096, std::nullopt},
        {std::nullopt, 5000, std::nullopt, 4096},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        std::optional<int> width = c.width;
        std::optional<int> height = c.height;
        boundPictureSize(width, height);
        EXPECT_EQ(width, c.boundedWidth);
        EXPECT_EQ(height, c.boundedHeight);
    }
}

} // namespace
} // namespace veltrano::content
