#include "ui/reading/linked_message_text.h"

#include "reading_fixtures.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "ui/reading/transient_notice.h"

#include <QTextImageFormat>

#include <gtest/gtest.h>

namespace veltrano::ui {
namespace {

using test::ScriptedOpener;

QLabel &labelOf(const LinkedMessageText &view)
{
    return *view.findChild<QLabel *>(QStringLiteral("linkedMessageTextLabel"));
}

void tap(LinkedMessageText &view, const QString &href)
{
    Q_EMIT labelOf(view).linkActivated(href);
}

TransientNotice *noticeOver(const QWidget &view)
{
    return view.window()->findChild<TransientNotice *>(QStringLiteral("transientNotice"));
}

// Markup in a message is text: it reaches the screen escaped, character for
// character, and only what the link finder accepted is an anchor.
TEST(LinkedMessageText, EscapesEverythingAndLinksOnlyFoundAddresses)
{
    ScriptedOpener opener;
    const content::WebLinkLauncher launcher(opener);
    const QString text = QStringLiteral("<img src=\"https://tracker.example/p.png\"> & <b>bold</b>\n"
                                        "  two  spaces, see https://a.example/x. and <a href=\"javascript:x\">y</a>");
    LinkedMessageText view(text, {}, true, true, launcher);
    view.show();

    EXPECT_EQ(test::plainTextOf(labelOf(view)), text);
    EXPECT_EQ(labelOf(view).textFormat(), Qt::RichText);
    const QList<test::StyledPiece> pieces = test::styledPieces(labelOf(view));
    for (const test::StyledPiece &piece : pieces)
        EXPECT_FALSE(piece.format.isImageFormat()) << piece.text.toStdString();
    ASSERT_EQ(view.links().size(), 2); // the address in the img source and the one after "see"
    QStringList linked;
    for (const test::StyledPiece &piece : pieces) {
        if (piece.format.isAnchor()) {
            linked << piece.text;
            EXPECT_EQ(piece.format.foreground().color(), view.palette().color(QPalette::Link));
            EXPECT_TRUE(piece.format.fontUnderline());
        }
    }
    EXPECT_EQ(linked, QStringList({u"https://tracker.example/p.png"_qs, u"https://a.example/x"_qs}))
        << "the full stop after the address stays plain text";

    tap(view, u"link:1"_qs);
    tap(view, u"javascript:alert(1)"_qs); // not one of ours
    tap(view, u"link:2"_qs);              // out of range
    EXPECT_EQ(opener.opened, QStringList({u"https://a.example/x"_qs}));
}

// The body style lays out a blank line one line high, whatever the line
// ends: mail text comes with CR LF, and a lone CR is a line end too.
TEST(LinkedMessageText, ABlankLineIsOneLineHighWhateverTheLineEnds)
{
    ScriptedOpener opener;
    const content::WebLinkLauncher launcher(opener);
    const MessageTextStyle style; // the body style: Inter 15, line height 1.5
    const auto height = [&](const QString &text) {
        LinkedMessageText view(text, style, true, true, launcher);
        return labelOf(view).heightForWidth(600);
    };
    const int one = height(u"one"_qs);
    const int line = height(u"one\ntwo"_qs) - one;
    EXPECT_GE(line, qRound(style.size * 1.2));
    EXPECT_LE(line, qRound(style.size * 2.0));
    for (const QString &text : {u"one\n\ntwo"_qs, u"one\r\n\r\ntwo"_qs, u"one\r\rtwo"_qs, u"one\r\n\ntwo"_qs}) {
        const std::string shown = QString(text).replace(u'\r', u"\\r"_qs).replace(u'\n', u"\\n"_qs).toStdString();
        EXPECT_NEAR(height(text), one + 2 * line, 1) << shown;
    }
    const LinkedMessageText mixed(u"a\r\nb https://a.example/x\rc"_qs, style, true, true, launcher);
    EXPECT_EQ(test::plainTextOf(labelOf(mixed)), u"a\nb https://a.example/x\nc"_qs);
}

TEST(LinkedMessageText, ReconfiguresForTextAndEdgeFlags)
{
    ScriptedOpener opener;
    const content::WebLinkLauncher launcher(opener);
    const QString cut = QStringLiteral("ample.org/rest of an address, then https://b.example/y");
    LinkedMessageText view(QStringLiteral("no addresses here"), {}, true, true, launcher);
    EXPECT_TRUE(view.links().isEmpty());
    EXPECT_TRUE(test::anchorsOf(labelOf(view)).isEmpty());

    // A section that starts inside an address and ends in the middle of one.
    view.setText(QStringLiteral("https://ex") + cut, false, false);
    EXPECT_TRUE(view.links().isEmpty());
    view.setText(QStringLiteral("https://ex") + cut, false, true);
    ASSERT_EQ(view.links().size(), 1);
    EXPECT_EQ(view.links()[0].uri, QUrl(u"https://b.example/y"_qs));
    view.setText(QStringLiteral("https://ex") + cut, true, true);
    EXPECT_EQ(view.links().size(), 2);
    EXPECT_EQ(test::anchorsOf(labelOf(view)), QStringList({u"link:0"_qs, u"link:1"_qs}));
}

// One link at a time; any failure says "Could not open this link." for four
// seconds while the view is shown.
TEST(LinkedMessageText, OpensOneLinkAtATimeAndNoticesFailures)
{
    ScriptedOpener opener;
    const content::WebLinkLauncher launcher(opener);
    QWidget window;
    window.resize(500, 300);
    auto *view = new LinkedMessageText(QStringLiteral("https://a.example/1 https://b.example/2"), {}, true, true,
                                       launcher, &window);
    window.show();

    opener.during = [&] { tap(*view, u"link:1"_qs); }; // a second tap while the first is opening
    tap(*view, u"link:0"_qs);
    EXPECT_EQ(opener.opened, QStringList({u"https://a.example/1"_qs}));
    EXPECT_EQ(noticeOver(window), nullptr) << "a link that opened shows no notice";
    opener.during = nullptr;
    tap(*view, u"link:1"_qs);
    EXPECT_EQ(opener.opened.size(), 2) << "the next tap after an open is served";

    struct Case {
        const char *name;
        bool answer, raise;
        const char *link;
    } const failures[] = {
        {"the platform says no", false, false, "link:0"},
        {"the platform raises", true, true, "link:0"},
    };
    for (const Case &c : failures) {
        SCOPED_TRACE(c.name);
        opener.answer = c.answer;
        opener.raise = c.raise;
        tap(*view, QString::fromLatin1(c.link));
        TransientNotice *notice = noticeOver(window);
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->text(), u"Could not open this link."_qs);
        EXPECT_TRUE(notice->timer().isActive());
        EXPECT_TRUE(notice->timer().isSingleShot());
        EXPECT_EQ(notice->timer().interval(), 4000);
        notice->timer().start(0); // the four seconds pass
        EXPECT_TRUE(veltrano::test::waitUntil([&] { return !notice->isVisible(); }));
    }
    EXPECT_EQ(window.findChildren<TransientNotice *>().size(), 1) << "one notice per window, reused";

    // A failure while the view is not shown says nothing.
    opener.raise = false;
    opener.answer = false;
    view->hide();
    tap(*view, u"link:1"_qs);
    EXPECT_FALSE(noticeOver(window)->isVisible());
    view->show();
    opener.answer = true;
    const qsizetype before = opener.opened.size();
    tap(*view, u"link:1"_qs);
    EXPECT_EQ(opener.opened.size(), before + 1) << "a failure leaves the view ready for the next tap";
}

// The view may go away while the platform is busy opening its link.
TEST(LinkedMessageText, ViewGoneWhileOpening)
{
    ScriptedOpener opener;
    opener.answer = false;
    const content::WebLinkLauncher launcher(opener);
    QWidget window;
    auto *view = new LinkedMessageText(QStringLiteral("https://a.example/1"), {}, true, true, launcher, &window);
    window.show();
    opener.during = [&] { delete view; };
    Q_EMIT window.findChild<QLabel *>(QStringLiteral("linkedMessageTextLabel"))->linkActivated(u"link:0"_qs);
    EXPECT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(noticeOver(window), nullptr);
}

} // namespace
} // namespace veltrano::ui
