// Outside text shown as the text it is: what Qt finally shows for each form
// the helper gives, over a table of hostile strings.

#include "support/qt_printers.h"
#include "ui/outside_text.h"

#include <QAction>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace veltrano::test {
namespace {

// Checks that each helper in ui/outside_text shows an outside string as its literal characters.
// Labels, tool tips, button and action texts, window titles and message boxes are all compared
// with closedDirectionControls of the input. kHostile mixes markup, entities, ampersands, the [*]
// title placeholder, right-to-left text, one string with a direction override left open, a plain
// string and an empty one, and every check runs for each entry.
const QStringList kHostile = {
    QStringLiteral("<img src='/dev/zero'>"),
    QStringLiteral("<a href='https://example.org/'>open me</a>"),
    QStringLiteral("<b>bold</b> words"),
    QStringLiteral("  <i>indented</i>"),
    QStringLiteral("<!DOCTYPE html><p>page</p>"),
    QStringLiteral("<link rel='stylesheet' href='/dev/zero'>"),
    QStringLiteral("Tom &amp; Jerry"),
    QStringLiteral("a &lt;b&gt; c"),
    QStringLiteral("first line\n<b>second</b>"),
    QStringLiteral("<b>first</b>\nsecond"),
    QStringLiteral("& alone && doubled"),
    QStringLiteral("Draft [*] notes [*][*]"),
    QStringLiteral("\u05E9\u05DC\u05D5\u05DD <i>\u05E2\u05D5\u05DC\u05DD</i>"),
    QStringLiteral("\u202Egpj.exe"),
    QStringLiteral("Quarterly report"),
    QString(),
};

// What a tool tip shows, read the way QToolTip reads it; markup that would
// load or link anything is a failure of its own.
QString shownToolTip(const QString &tip)
{
    // Plain text is shown without parsing, so it comes back unchanged.
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument doc;
    doc.setHtml(tip);
    // Every fragment of every block is visited, so an image or link anywhere in the tip fails the
    // test.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            EXPECT_FALSE(format.isImageFormat()) << tip.toStdString();
            EXPECT_FALSE(format.isAnchor()) << tip.toStdString();
        }
    }
    // Line breaks come back as U+2028 from <br>.
    return doc.toPlainText().replace(QChar(0x2028), QLatin1Char('\n'));
}

TEST(OutsideText, EveryFormShowsTheHostileTextLiterally)
{
    for (const QString &text : kHostile) {
        SCOPED_TRACE(text.toStdString());

        // Shown as it is, with any direction control it leaves open closed
        // at its end.
        const QString closed = closedDirectionControls(text);
        // Only the string holding U+202E gains a closing control; every other string comes back
        // unchanged.
        EXPECT_EQ(closed == text, !text.contains(QChar(0x202E)));
        QLabel *label = ui::plainLabel(text, nullptr, QStringLiteral("shown"));
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), closed);
        EXPECT_EQ(label->objectName(), QStringLiteral("shown"));
        delete label;

        EXPECT_EQ(shownToolTip(ui::outsideToolTip(text)), closed);
        if (!Qt::mightBeRichText(text))
            EXPECT_EQ(ui::outsideToolTip(text), closed) << "a plain tool tip stays as it was";

        const QString buttonText = ui::outsideButtonText(text);
        // No lone & may remain as a mnemonic, yet undoubling must give back the text: "& alone &&
        // doubled" becomes "&& alone &&&& doubled", and replacing && with & restores it.
        EXPECT_TRUE(QKeySequence::mnemonic(buttonText).isEmpty());
        EXPECT_EQ(QString(buttonText).replace(QStringLiteral("&&"), QStringLiteral("&")), closed);
        QAction action;
        ui::setOutsideText(action, text);
        EXPECT_EQ(action.text(), buttonText);
        EXPECT_EQ(shownToolTip(action.toolTip()), closed);

        QWidget window;
        window.setWindowTitle(ui::outsideWindowTitle(text));
        window.show();
        // Reading the title from the native window checks it after Qt has handled [*], not only
        // the string the widget stored.
        EXPECT_EQ(window.windowHandle()->title(), closed);
    }
}

TEST(OutsideText, MessageBoxTextsArePlainAndOpenNoLink)
{
    for (const QString &text : kHostile) {
        SCOPED_TRACE(text.toStdString());
        QMessageBox box;
        ui::setOutsideTexts(box, QStringLiteral("Title ") + text, QStringLiteral("Text ") + text,
                            QStringLiteral("Informative ") + text);
        box.show();
        const QString closed = closedDirectionControls(text);
        EXPECT_EQ(box.windowHandle()->title(), QStringLiteral("Title ") + closed);
        EXPECT_EQ(box.text(), QStringLiteral("Text ") + closed);
        EXPECT_EQ(box.informativeText(), QStringLiteral("Informative ") + closed);
        QStringList shown;
        // Every label in the box, including ones the box makes itself, must be plain and not
        // link-active.
        for (QLabel *label : box.findChildren<QLabel *>()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
            EXPECT_FALSE(label->openExternalLinks()) << label->objectName().toStdString();
            EXPECT_FALSE(label->textInteractionFlags() & Qt::LinksAccessibleByMouse);
            shown.append(label->text());
        }
        // The informative text must appear verbatim in some label, so the box really shows it.
        EXPECT_TRUE(shown.contains(QStringLiteral("Informative ") + closed)) << shown.join(u'|').toStdString();
    }
}

} // namespace
} // namespace veltrano::test
