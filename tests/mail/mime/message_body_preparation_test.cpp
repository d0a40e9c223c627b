/*
 * Checks how message bodies are prepared for display. Quoted-printable left undecoded in HTML is
 * repaired only when several signs agree. http and https links are listed in document order.
 * parseMessageBody chooses a readable body and an optional formatted body from the HTML and plain
 * texts. MessageBodyTexts holds the HTML text first and the plain text second, and
 * parseMessageBodyInWorker must give exactly what the direct call gives.
 */
#include "mail/mime/message_body_preparation.h"

#include "support/async_test.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace veltrano;
using namespace veltrano::mime;

namespace {

// HTML that went through quoted-printable and was never decoded: "=3D"
// escapes, a soft line break and escaped UTF-8.
const QString kDamagedHtml = QStringLiteral("<html><body><p style=3D\"color:red\">Hello=\r\n world</p>"
                                            "<div class=3D\"x\">caf=C3=A9</div></body></html>");
// Repair turns =3D into =, removes the soft break =\r\n so Hello and world join, and reads =C3=A9
// as UTF-8.
const QString kRepairedHtml = QStringLiteral(u"<html><body><p style=\"color:red\">Hello world</p>"
                                             u"<div class=\"x\">café</div></body></html>");

} // namespace

// When repair is refused, the input comes back unchanged with repaired false, and no text stays no
// text.
TEST(MessageBodyPreparationTest, RepairsQuotedPrintableLeftInHtmlOnlyWhenItCanVouchForIt)
{
    struct Case {
        const char *name;
        std::optional<QString> text;
        QuotedPrintableRepair expected;
    };
    // Each sample fails one condition: only three escapes, no escaped quote or soft break, no
    // markup, a link that repair would alter, or escapes that decode to further escapes.
    const QString fewEscapes = QStringLiteral("<div>a=3Db c=3Dd e=3Df</div>");
    const QString noHtmlMark = QStringLiteral("<div>caf=C3=A9 caf=C3=A9</div>");
    const QString notHtml = QStringLiteral("a=3Db c=3Dd e=3Df g=3Dh");
    // The href holds =3D, so repair would change an already vetted link and is refused. In
    // linkKept the href has no escape, so the repair goes ahead.
    const QString linkChanges =
        QStringLiteral("<a href=\"https://example.org/q?a=3Db\">go</a><div class=3D\"x\">=3D=3D=3D</div>");
    const QString linkKept =
        QStringLiteral("<a href=\"https://example.org/\">go</a><div class=3D\"x\">=3D=3D=3D</div>");
    // Each =3D3D decodes to =3D, which still reads as an escape.
    const QString escapesLeft = QStringLiteral("<div>=3D3D=3D3D=3D3D=3D3D</div>");
    const Case cases[] = {
        {"no text", std::nullopt, {false, std::nullopt}},
        {"damaged HTML", kDamagedHtml, {true, kRepairedHtml}},
        {"three escapes are too few", fewEscapes, {false, fewEscapes}},
        {"no escaped markup and no soft break", noHtmlMark, {false, noHtmlMark}},
        {"the result is not HTML", notHtml, {false, notHtml}},
        {"an escape inside a vetted link", linkChanges, {false, linkChanges}},
        {"vetted links unchanged",
         linkKept,
         {true, QStringLiteral("<a href=\"https://example.org/\">go</a><div class=\"x\">===</div>")}},
        {"escapes of escapes are not removed", escapesLeft, {false, escapesLeft}},
    };
    for (const Case &c : cases) {
        const QuotedPrintableRepair repair = repairQuotedPrintableHtml(c.text);
        EXPECT_EQ(repair.repaired, c.expected.repaired) << c.name;
        EXPECT_EQ(repair.text, c.expected.text) << c.name;
    }
}

TEST(MessageBodyPreparationTest, GatedLinksInDocumentOrder)
{
    // The anchor without href and the javascript: link are left out, and the http link inside <p>
    // is still found.
    EXPECT_EQ(validHtmlLinks(QStringLiteral("<a href=\"https://a.example/\">a</a><a>none</a>"
                                            "<a href=\"javascript:alert(1)\">js</a><p><a href=\"http://b.example/x\">b</a>")),
              QStringList({"https://a.example/", "http://b.example/x"}));
}

TEST(MessageBodyPreparationTest, PreparesTheReadableAndFormattedBodies)
{
    struct Case {
        const char *name;
        MessageBodyTexts texts;
        QString bodyHolds;   // a text the readable body must hold
        QString bodyLacks;   // markup that must not reach the readable body
        bool formatted;
        QString formattedHolds;
    };
    // The plain part wins for the readable body, but the HTML still gives the formatted one. A
    // plain part that is HTML, alone or beside a blank HTML part, is treated as HTML. With neither
    // text, the body is a fixed notice and there is no formatted body.
    const Case cases[] = {
        {"plain part holding damaged HTML", {std::nullopt, kDamagedHtml}, "Hello world", "style=", true, "Hello world"},
        {"plain part holding HTML beside a blank HTML part",
         {QStringLiteral("  \r\n"), QStringLiteral("<html><body><p>Only here</p></body></html>")},
         "Only here", "<p>", true, "Only here"},
        {"plain text wins beside HTML",
         {QStringLiteral("<p>From <b>HTML</b></p>"), QStringLiteral("From plain")},
         "From plain", "HTML", true, "From "},
        {"HTML only", {QStringLiteral("<p>Just <i>HTML</i></p>"), std::nullopt}, "Just HTML", "<i>", true, "Just "},
        {"damaged HTML part", {kDamagedHtml, std::nullopt}, u"café"_qs, "=C3", true, u"café"_qs},
        {"neither text", {std::nullopt, std::nullopt}, "This message has no text body.", "", false, ""},
    };
    for (const Case &c : cases) {
        const ParsedMessageBody parsed = parseMessageBody(c.texts);
        EXPECT_TRUE(parsed.body.contains(c.bodyHolds)) << c.name << ": " << parsed.body.toStdString();
        // QString::contains is true for an empty string, so an empty bodyLacks means no check.
        if (!c.bodyLacks.isEmpty()) {
            EXPECT_FALSE(parsed.body.contains(c.bodyLacks)) << c.name << ": " << parsed.body.toStdString();
        }
        ASSERT_EQ(parsed.formattedBody.has_value(), c.formatted) << c.name;
        if (c.formatted) {
            EXPECT_TRUE(parsed.formattedBody->contains(c.formattedHolds)) << c.name;
        }
    }
}

TEST(MessageBodyPreparationTest, TheWorkerGivesWhatTheCallingThreadGives)
{
    const MessageBodyTexts texts{kDamagedHtml, QStringLiteral("plain")};
    // runTask waits for the worker's result, which must equal the direct call's result.
    EXPECT_EQ(test::runTask(parseMessageBodyInWorker(texts)), parseMessageBody(texts));
}
