/*
 * Tests MessageText, the message body view. It splits long plain text into sections of 60,000
 * UTF-16 units, each with a heading and previous and next buttons at top and bottom. It links
 * addresses within each section and offers a switch from a shortened formatted body to the
 * complete text. The fixture rebuilds the view on each show and finds parts by object name,
 * preferring visible ones because a formatted view holds a plain body of its own. The switch and
 * the section survive setMessage with the same text and formatted body, and reset for different
 * text.
 */
#include "ui/reading/message_text.h"

#include "reading_fixtures.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "ui/reading/formatted_message_text.h"
#include "ui/reading/linked_message_text.h"
#include "ui/reading/plain_message_body.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace veltrano::ui {
namespace {

using test::filler;

class MessageTextTest : public ::testing::Test {
protected:
    // Each call replaces the previous view. Attachments start empty, and the scripted opener and
    // fetcher keep links and pictures inside the test.
    MessageText &show(QString text, std::optional<QString> formatted = std::nullopt)
    {
        _view = std::make_unique<MessageText>(std::move(text), std::move(formatted), QList<MailAttachment>{},
                                              MessageTextStyle{}, _launcher, _fetcher);
        _view->resize(700, 500);
        _view->show();
        return *_view;
    }

    // The shown one: the formatted view keeps a plain text body of its own.
    template <typename W> W *shown(const QString &name = {}) const
    {
        // The first visible match in child order, or null when none is shown.
        const QList<W *> all = test::visibleChildren<W>(*_view, name);
        return all.isEmpty() ? nullptr : all.first();
    }

    QPushButton *button(const char *name) const
    {
        QPushButton *visible = shown<QPushButton>(QLatin1String(name));
        // Falls back to a hidden button so tests can check that it stays hidden.
        return visible ? visible : _view->findChild<QPushButton *>(QLatin1String(name));
    }

    // The linked text that shows the plain body.
    LinkedMessageText *plainText() const
    {
        auto *plain = shown<PlainMessageBody>();
        // A PlainMessageBody inside the formatted view is skipped; only one that is a direct child
        // of the view counts, so null means the formatted view is showing.
        return plain && plain->parentWidget() == _view.get() ? plain->findChild<LinkedMessageText *>() : nullptr;
    }

    QString heading() const
    {
        auto *label = shown<QLabel>(QStringLiteral("longMessageHeading"));
        return label ? label->text() : QString();
    }

    // Enabled states of the navigation buttons, top then bottom row.
    std::vector<bool> navigation() const
    {
        std::vector<bool> states;
        // Fixed order of previous then next, top row then bottom, matching the vectors the tests
        // compare.
        for (const char *name : {"text-previous-top", "text-next-top", "text-previous-bottom", "text-next-bottom"}) {
            QPushButton *b = button(name);
            // Every navigation button must be visible, so this is only called for sectioned text.
            EXPECT_TRUE(b && b->isVisible()) << name;
            states.push_back(b && b->isEnabled());
        }
        return states;
    }

    bool formattedShown() const
    {
        auto *formatted = _view->findChild<FormattedMessageText *>();
        return formatted && formatted->isVisible();
    }

    test::ScriptedOpener _opener;
    // _opener is declared first so it already exists when _launcher is built from it.
    content::WebLinkLauncher _launcher{_opener};
    test::ScriptedPictureFetcher _fetcher;
    // Declared last, so the view is destroyed before the launcher and fetcher it uses.
    std::unique_ptr<MessageText> _view;
};

TEST_F(MessageTextTest, SixtyThousandUnitsAreOneSectionAndOneMoreMakesTwo)
{
    // Exactly 60,000 units fit one section, so there is no heading and no navigation.
    show(filler(60'000));
    EXPECT_EQ(plainText()->text().size(), 60'000);
    EXPECT_EQ(heading(), QString());
    EXPECT_FALSE(button("text-next-top")->isVisible());
    EXPECT_FALSE(button("text-previous-bottom")->isVisible());

    // One more unit makes a second section of one unit, which shows a single space.
    show(filler(60'001));
    EXPECT_EQ(heading(), u"Long message · section 1 of 2"_qs);
    EXPECT_EQ(plainText()->text().size(), 60'000);
    // On section 1 only the next buttons are enabled, in both rows.
    EXPECT_EQ(navigation(), std::vector<bool>({false, true, false, true}));
    EXPECT_EQ(button("text-previous-top")->text(), u"Previous section"_qs);
    EXPECT_EQ(button("text-next-bottom")->text(), u"Next section"_qs);
    EXPECT_FALSE(button("text-next-top")->icon().isNull());

    button("text-next-top")->click();
    EXPECT_EQ(heading(), u"Long message · section 2 of 2"_qs);
    EXPECT_EQ(plainText()->text(), u" "_qs);
    EXPECT_EQ(navigation(), std::vector<bool>({true, false, true, false}));
}

// An address touching a middle section's edge may be a cut piece of a longer
// one and stays text; one ending where the message ends is a link.
TEST_F(MessageTextTest, LinksAtSectionEdges)
{
    const QString atStart = QStringLiteral("https://start.example/a");
    const QString inside = QStringLiteral("https://inside.example/m");
    const QString atEnd = QStringLiteral("https://end-of-middle.example/b");
    const QString last = QStringLiteral("https://last.example/z");
    // Padding fills the middle to exactly 60,000 units, so atStart begins on section 2's first
    // unit and atEnd ends on its last.
    const qsizetype padding = 60'000 - atStart.size() - inside.size() - atEnd.size();
    const QString middle = atStart + filler(padding / 2) + inside + filler(padding - padding / 2) + atEnd;
    ASSERT_EQ(middle.size(), 60'000);
    show(filler(60'000) + middle + filler(500) + last);
    EXPECT_EQ(heading(), u"Long message · section 1 of 3"_qs);
    // Section 1 is filler alone, since atStart begins the next section.
    EXPECT_TRUE(plainText()->links().isEmpty());

    button("text-next-bottom")->click();
    EXPECT_EQ(heading(), u"Long message · section 2 of 3"_qs);
    EXPECT_EQ(navigation(), std::vector<bool>({true, true, true, true}));
    // Only the address wholly inside section 2 is linked; both addresses touching its edges stay
    // text.
    ASSERT_EQ(plainText()->links().size(), 1);
    EXPECT_EQ(plainText()->links()[0].uri, QUrl(inside));

    button("text-next-top")->click();
    EXPECT_EQ(navigation(), std::vector<bool>({true, false, true, false}));
    ASSERT_EQ(plainText()->links().size(), 1);
    // The last address ends where the message ends, so it is linked even though it touches the
    // section edge.
    EXPECT_EQ(plainText()->links()[0].uri, QUrl(last));
    EXPECT_EQ(plainText()->links()[0].end, plainText()->text().size());
}

TEST_F(MessageTextTest, SwitchOnlyForAShortenedBodyWithText)
{
    // The second run carries the shortened marker; the whole body below lacks it and gets no
    // switch.
    const QString shortened = test::formattedBody(
        {uR"({"t":"Hello","b":true})"_qs, uR"({"t":"\n\n[Message shortened. Open it in webmail.]"})"_qs});
    const QString whole = test::formattedBody({uR"({"t":"Hello","b":true})"_qs});
    struct Case {
        const char *name;
        QString text;
        std::optional<QString> formatted;
        bool switchShown, formattedShown;
    } const cases[] = {
        {"shortened with text", u"Hello and more"_qs, shortened, true, true},
        {"shortened without text", QString(), shortened, false, true},
        {"whole body", u"Hello"_qs, whole, false, true},
        {"no formatted body", u"Hello"_qs, std::nullopt, false, false},
    };
    // The switch needs a shortened formatted body and non-empty plain text. The formatted view
    // shows whenever a formatted body is given, and the plain body only when none is.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        show(c.text, c.formatted);
        EXPECT_EQ(button("complete-message-text-toggle")->isVisible(), c.switchShown);
        EXPECT_EQ(formattedShown(), c.formattedShown);
        EXPECT_EQ(plainText() != nullptr, !c.formattedShown);
    }
}

TEST_F(MessageTextTest, SwitchShowsTheCompleteTextUntilAnotherMessage)
{
    const QString shortened =
        test::formattedBody({uR"({"t":"Hello"})"_qs, uR"({"t":"[Message shortened. Open it in webmail.]"})"_qs});
    // 70,000 units exceed one section, so the complete text splits into two.
    const QString longText = QStringLiteral("Hello") + filler(70'000);
    MessageText &view = show(longText, shortened);
    QPushButton *toggle = button("complete-message-text-toggle");
    EXPECT_EQ(toggle->text(), u"View complete text"_qs);

    toggle->click();
    EXPECT_TRUE(view.showsCompleteText());
    EXPECT_EQ(toggle->text(), u"View formatted message"_qs);
    EXPECT_FALSE(formattedShown());
    EXPECT_EQ(heading(), u"Long message · section 1 of 2"_qs) << "the complete text is sectioned too";
    button("text-next-top")->click();

    // New attachments alone keep the switch and the section.
    view.setMessage(longText, shortened, {MailAttachment(u"a.pdf"_qs, 10)});
    // Same text and formatted body, so the switch stays on and section 2 stays shown.
    EXPECT_TRUE(view.showsCompleteText());
    EXPECT_EQ(heading(), u"Long message · section 2 of 2"_qs);

    // Another message turns the switch off and starts at the first section.
    view.setMessage(longText + u" more"_qs, shortened, {});
    EXPECT_FALSE(view.showsCompleteText());
    EXPECT_EQ(toggle->text(), u"View complete text"_qs);
    EXPECT_TRUE(formattedShown());
    toggle->click();
    EXPECT_EQ(heading(), u"Long message · section 1 of 2"_qs);
}

// After a section change the reader starts at the top of the new section,
// whichever row was used.
TEST_F(MessageTextTest, SectionChangeScrollsToTheTopOfTheText)
{
    // The view sits below a 300-pixel header in a scroll area, so reaching the text's top means
    // scrolling to the view's own offset, not to 0.
    QScrollArea area;
    area.setWidgetResizable(true);
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *header = new QWidget(page);
    header->setFixedHeight(300);
    layout->addWidget(header);
    auto *view = new MessageText(filler(90'000), std::nullopt, {}, {}, _launcher, _fetcher, page);
    layout->addWidget(view);
    area.setWidget(page);
    area.resize(700, 400);
    area.show();
    QScrollBar *bar = area.verticalScrollBar();
    // Waits until layout gives the page a tall scroll range before scrolling to the bottom.
    ASSERT_TRUE(veltrano::test::waitUntil([&] { return bar->maximum() > 1000; }));
    bar->setValue(bar->maximum());

    view->findChild<QPushButton *>(QStringLiteral("text-next-bottom"))->click();
    // The view's top in page coordinates is the scroll value that puts the text at the top of the
    // viewport.
    const int top = view->mapTo(page, QPoint(0, 0)).y();
    EXPECT_GT(top, 300);
    // Polled rather than checked at once, because the scroll may happen after the click returns.
    EXPECT_TRUE(veltrano::test::waitUntil([&] { return bar->value() == top; })) << bar->value() << " vs " << top;

    // Starting from the page top, the top-row button must also land on the text's top.
    bar->setValue(0);
    view->findChild<QPushButton *>(QStringLiteral("text-previous-top"))->click();
    EXPECT_TRUE(veltrano::test::waitUntil([&] { return bar->value() == top; })) << bar->value() << " vs " << top;
}

} // namespace
} // namespace veltrano::ui
