/*
 * Checks FormattedMessageText, a view that decodes a body of styled runs into a column of
 * paragraph labels, link buttons and pictures. When the body does not decode, or its runs hold no
 * readable text, a PlainMessageBody showing the plain text takes its place or comes before it. The
 * fixture builds a fresh view for each show call; the scripted opener records which links are
 * opened, and the scripted fetcher records picture requests. The tests cover trimming next to
 * pictures, anchor numbering, joining of button runs, span styles, and when the column is kept and
 * when it is rebuilt.
 */
#include "ui/reading/formatted_message_text.h"

#include "ui/theme/app_assets.h"
#include "reading_fixtures.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "ui/reading/linked_message_text.h"
#include "ui/reading/message_picture.h"
#include "ui/reading/plain_message_body.h"

#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace veltrano::ui {
namespace {

using test::formattedBody;

class FormattedMessageTextTest : public ::testing::Test {
protected:
    // Replaces any earlier view, so each call starts from a new one; the height is fixed at 400,
    // and the width defaults to 600.
    FormattedMessageText &show(const QString &body, QString text = {}, int width = 600)
    {
        _view = std::make_unique<FormattedMessageText>(body, std::move(text), QList<MailAttachment>{},
                                                       MessageTextStyle{}, _launcher, _fetcher);
        _view->resize(width, 400);
        _view->show();
        return *_view;
    }

    // Empty when the body did not decode and no column exists.
    QList<QLabel *> paragraphs() const
    {
        return _view->column() ? _view->column()->findChildren<QLabel *>(QStringLiteral("formattedParagraph"))
                               : QList<QLabel *>{};
    }

    QStringList buttonLabels() const
    {
        QStringList labels;
        if (_view->column()) {
            for (auto *button : _view->column()->findChildren<QPushButton *>(QStringLiteral("formattedButton")))
                labels << button->text();
        }
        return labels;
    }

    // The plain text shown before or instead of the runs, "" when none.
    QString leadText() const
    {
        // Empty when there is no plain body or when it is hidden.
        auto *plain = _view->findChild<PlainMessageBody *>();
        return plain && plain->isVisible() ? plain->findChild<LinkedMessageText *>()->text() : QString();
    }

    test::ScriptedOpener _opener;
    // Declared after _opener, because it is built from it and members are initialised in the order
    // they are declared.
    content::WebLinkLauncher _launcher{_opener};
    test::ScriptedPictureFetcher _fetcher;
    std::unique_ptr<FormattedMessageText> _view;
};

TEST_F(FormattedMessageTextTest, UndecodableBodyShowsTheLinkedPlainText)
{
    // Each of these three bodies is expected to fall back to the plain text with its one link
    // found.
    for (const QString &body : {formattedBody({uR"({"t":"Hi","x":1})"_qs}), u"{not json"_qs, u"{}"_qs}) {
        SCOPED_TRACE(body.toStdString());
        show(body, u"Plain https://a.example/p"_qs);
        EXPECT_TRUE(_view->runs().isEmpty());
        EXPECT_EQ(_view->column(), nullptr);
        EXPECT_EQ(leadText(), u"Plain https://a.example/p"_qs);
        EXPECT_EQ(_view->findChild<LinkedMessageText *>()->links().size(), 1);
    }

    // A long plain text stands in section by section, never laid out whole.
    show(u"{}"_qs, test::filler(70'000));
    // 70,000 characters give a first section of 60,000, and the heading reads "section 1 of 2".
    EXPECT_EQ(_view->findChild<LinkedMessageText *>()->text().size(), 60'000);
    EXPECT_EQ(_view->findChild<QLabel *>(QStringLiteral("longMessageHeading"))->text(),
              u"Long message · section 1 of 2"_qs);
}

TEST_F(FormattedMessageTextTest, PicturesOnlyBodyShowsThePlainTextFirst)
{
    // Two picture runs with an empty-text bold run between them, so the runs hold no readable
    // text.
    const QString pictures = formattedBody({uR"({"t":"","m":"https://p.example/a.png","w":100,"z":50})"_qs,
                                            uR"({"t":"  \n ","b":true})"_qs,
                                            uR"({"t":"","m":"https://p.example/b.png","w":600,"z":300})"_qs});
    struct Case {
        const char *name;
        QString text, lead;
    } const cases[] = {
        {"with text", u"Our offer https://shop.example"_qs, u"Our offer https://shop.example"_qs},
        {"blank text", u" \n "_qs, u"This message has no readable text yet. Try opening it again."_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        show(pictures, c.text, 500);
        EXPECT_EQ(leadText(), c.lead);
        const QList<MessagePicture *> shown = test::picturesIn(*_view->column());
        ASSERT_EQ(shown.size(), 2);
        EXPECT_EQ(shown[0]->placement().spacing, 2);
        // The second picture's width of 600 is shown at the view's width of 500.
        EXPECT_EQ(shown[1]->placement().displayWidth, 500.0);
        // Activating the layout places the children, so the y positions compared below are
        // current.
        _view->layout()->activate();
        EXPECT_LT(_view->findChild<PlainMessageBody *>()->y(), _view->column()->y()) << "the text comes first";
    }

    // With readable run text the plain text is not repeated.
    show(formattedBody({uR"({"t":"Caption"})"_qs, uR"({"t":"","m":"https://p.example/a.png"})"_qs}), u"Caption"_qs);
    EXPECT_EQ(leadText(), QString());
}

TEST_F(FormattedMessageTextTest, TextBesidePicturesLosesTheWhiteSpaceOnThatSide)
{
    // The white space that touches the picture is trimmed on that side, and the picture splits the
    // text into two paragraphs.
    show(formattedBody({uR"({"t":"Before  \n"})"_qs, uR"({"t":"","m":"https://p.example/a.png"})"_qs,
                        uR"({"t":"\n  After  "})"_qs}));
    const QList<QLabel *> shown = paragraphs();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(test::plainTextOf(*shown[0]), u"Before"_qs);
    EXPECT_EQ(test::plainTextOf(*shown[1]), u"After"_qs);
}

// Each plain link run has its own anchor, and the anchor opens that run's
// address even when the runs touch.
TEST_F(FormattedMessageTextTest, AdjacentLinksOpenTheirOwnAddresses)
{
    // Anchors are numbered across all link runs: first is 0, second is 1, the blank third is 2 and
    // gets no anchor, and fourth is 3, placed after the picture.
    show(formattedBody({uR"({"t":"Go ","b":true})"_qs, uR"({"t":"first","l":"https://a.example/1"})"_qs,
                        uR"({"t":"second","l":"https://b.example/2","i":true})"_qs,
                        uR"({"t":"   ","l":"https://c.example/3"})"_qs, uR"({"t":"","m":"https://p.example/x.png"})"_qs,
                        uR"({"t":"fourth","l":"https://d.example/4"})"_qs})); // the third becomes empty
    const QList<QLabel *> shown = paragraphs();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(test::anchorsOf(*shown[0]), QStringList({u"link:0"_qs, u"link:1"_qs}));
    EXPECT_EQ(test::anchorsOf(*shown[1]), QStringList({u"link:3"_qs}));
    // Emitted out of order, so each opened address follows the anchor index and not the order of
    // the taps.
    Q_EMIT shown[0]->linkActivated(u"link:1"_qs);
    Q_EMIT shown[0]->linkActivated(u"link:0"_qs);
    Q_EMIT shown[1]->linkActivated(u"link:3"_qs);
    EXPECT_EQ(_opener.opened,
              QStringList({u"https://b.example/2"_qs, u"https://a.example/1"_qs, u"https://d.example/4"_qs}));
}

TEST_F(FormattedMessageTextTest, ButtonRunsWithTheSameLinkMakeOneButton)
{
    // Traced: "Buy " plus "now" gives "Buynow", because the first run's trailing space is trimmed
    // before joining, while " now " keeps its leading space and gives "Buy now".
    struct Case {
        const char *name;
        QStringList runs;
        QStringList buttons;
    } const cases[] = {
        {"first text trimmed before joining",
         {uR"({"t":"Buy ","l":"https://s.example/1","k":true})"_qs,
          uR"({"t":"now","l":"https://s.example/1","k":true})"_qs},
         {u"Buynow"_qs}},
        {"a space leading the second run stays",
         {uR"({"t":"Buy","l":"https://s.example/1","k":true})"_qs,
          uR"({"t":" now ","l":"https://s.example/1","k":true})"_qs},
         {u"Buy now"_qs}},
        {"another link starts a new button",
         {uR"({"t":"Buy","l":"https://s.example/1","k":true})"_qs,
          uR"({"t":"Sell","l":"https://s.example/2","k":true})"_qs},
         {u"Buy"_qs, u"Sell"_qs}},
        {"a plain link between ends the button",
         {uR"({"t":"Buy","l":"https://s.example/1","k":true})"_qs, uR"({"t":"or","l":"https://s.example/1"})"_qs,
          uR"({"t":"Buy","l":"https://s.example/1","k":true})"_qs},
         {u"Buy"_qs, u"Buy"_qs}},
        {"a blank button is left out", {uR"({"t":"  ","l":"https://s.example/1","k":true})"_qs, uR"({"t":"x"})"_qs}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        show(formattedBody(c.runs));
        EXPECT_EQ(buttonLabels(), c.buttons);
    }

    show(formattedBody({uR"({"t":"Sell","l":"https://s.example/2","k":true,"q":1})"_qs}));
    auto *button = _view->column()->findChild<QPushButton *>(QStringLiteral("formattedButton"));
    // Allows one pixel for the halving of an odd width.
    EXPECT_LE(std::abs(button->geometry().center().x() - _view->column()->width() / 2), 1) << "centred";
    button->click();
    EXPECT_EQ(_opener.opened, QStringList({u"https://s.example/2"_qs}));
}

TEST_F(FormattedMessageTextTest, SpanStyles)
{
    // Six runs; the last has a different alignment, so two paragraphs are expected.
    show(formattedBody({uR"({"t":"Title\n","h":1})"_qs, uR"({"t":"Small\n","h":6})"_qs,
                        uR"({"t":"code","c":true})"_qs, uR"({"t":"both","u":true,"s":true,"i":true})"_qs,
                        uR"({"t":"<b>&amp;</b>","l":"https://a.example/"})"_qs, uR"({"t":"right","q":2})"_qs}));
    const QList<QLabel *> shown = paragraphs();
    ASSERT_EQ(shown.size(), 2) << "an alignment change starts a paragraph";
    QMap<QString, QTextCharFormat> formats;
    for (const test::StyledPiece &piece : test::styledPieces(*shown[0]))
        formats.insert(piece.text, piece.format);
    ASSERT_TRUE(formats.contains(u"Title"_qs)) << test::plainTextOf(*shown[0]).toStdString();
    // Level 1 maps to weight 700 and 24 pixels, and level 6 to 16.5, which is stored as 17.
    EXPECT_EQ(formats[u"Title"_qs].fontWeight(), 700);
    EXPECT_EQ(formats[u"Title"_qs].font().pixelSize(), 24);
    EXPECT_EQ(formats[u"Small"_qs].font().pixelSize(), 17); // 16.5, in whole pixels
    EXPECT_EQ(formats[u"code"_qs].fontFamilies().toStringList(), QStringList({u"monospace"_qs}));
    EXPECT_NE(formats[u"code"_qs].fontWeight(), 700);
    EXPECT_TRUE(formats[u"both"_qs].fontUnderline());
    EXPECT_TRUE(formats[u"both"_qs].fontStrikeOut());
    EXPECT_TRUE(formats[u"both"_qs].fontItalic());
    const QTextCharFormat link = formats[u"<b>&amp;</b>"_qs];
    // The link is the first link run, hence link:0, and its tags and entity stay as literal text.
    EXPECT_EQ(link.anchorHref(), u"link:0"_qs) << "markup in run text is text";
    EXPECT_EQ(link.foreground().color(), _view->palette().color(QPalette::Link));
    EXPECT_TRUE(link.fontUnderline());
    EXPECT_EQ(shown[1]->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
}

TEST_F(FormattedMessageTextTest, LayoutIsKeptForTheSameInputsAndRebuiltForOthers)
{
    FormattedMessageText &view = show(
        formattedBody({uR"({"t":"Hello"})"_qs, uR"({"t":"","m":"https://p.example/a.png","w":600,"z":300})"_qs}),
        QString(), 500);
    // QPointer lets the checks notice when the column is replaced.
    const QPointer<QWidget> first = view.column();
    ASSERT_FALSE(first.isNull());
    ASSERT_EQ(_fetcher.requested.size(), 1);

    // Only the height changes and the style is equal, so the column and its picture request stay.
    view.resize(500, 900); // another height, the same width
    view.setTextStyle(MessageTextStyle{});
    EXPECT_EQ(view.column(), first);
    EXPECT_EQ(_fetcher.requested.size(), 1) << "the picture was not fetched again";

    view.resize(400, 900);
    EXPECT_NE(view.column(), first);
    // The rebuilt column places the picture, whose width is 600, at the new width of 400.
    EXPECT_EQ(test::picturesIn(*view.column()).at(0)->placement().displayWidth, 400.0);
    QPointer<QWidget> narrow = view.column();

    MessageTextStyle larger;
    larger.size = 17;
    view.setTextStyle(larger);
    EXPECT_NE(view.column(), narrow);
    narrow = view.column();

    QPalette palette = view.palette();
    palette.setColor(QPalette::Link, QColor(0x12, 0x34, 0x56));
    view.setPalette(palette);
    EXPECT_NE(view.column(), narrow);

    // The same body again is not decoded or laid out again.
    const QPointer<QWidget> kept = view.column();
    // The plain text differs ("other text"), yet the column is kept.
    view.setContent(
        formattedBody({uR"({"t":"Hello"})"_qs, uR"({"t":"","m":"https://p.example/a.png","w":600,"z":300})"_qs}),
        u"other text"_qs, {});
    EXPECT_EQ(view.column(), kept);
}

// A look at the view as a reader sees it, saved for the issue.
TEST_F(FormattedMessageTextTest, Screenshot)
{
    // Paints a picture half as high as the requested width, so placement has real pixels to show.
    _fetcher.paint = [](const QUrl &, int width) {
        QImage image(width, width / 2, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 0, image.height());
        sky.setColorAt(0, QColor(0x7e, 0xb6, 0xe8));
        sky.setColorAt(1, QColor(0xf6, 0xd3, 0x9a));
        painter.fillRect(image.rect(), sky);
        painter.setBrush(QColor(0x3d, 0x6b, 0x4f));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(width * 0.3, image.height() * 1.1), width * 0.45, image.height() * 0.5);
        painter.drawEllipse(QPointF(width * 0.8, image.height() * 1.2), width * 0.4, image.height() * 0.55);
        return image;
    };
    // Loads the app's fonts so the screenshot uses them.
    AppAssets::loadFonts();
    QWidget window;
    window.setAutoFillBackground(true);
    // Owned by the window as its parent, so it is not deleted by hand.
    auto *view = new FormattedMessageText(
        formattedBody({
            uR"({"t":"Spring newsletter\n","h":1})"_qs,
            uR"({"t":"Hello Ada,\n\nOur garden opens on "})"_qs,
            uR"({"t":"Saturday","b":true})"_qs,
            uR"({"t":" with "})"_qs,
            uR"({"t":"guided walks","i":true})"_qs,
            uR"({"t":", a "})"_qs,
            uR"({"t":"plant swap","u":true})"_qs,
            uR"({"t":" and no more "})"_qs,
            uR"({"t":"queues","s":true})"_qs,
            uR"({"t":". Read the "})"_qs,
            uR"({"t":"full programme","l":"https://garden.example/programme"})"_qs,
            uR"({"t":" or check "})"_qs,
            uR"({"t":"opening-hours.txt","c":true})"_qs,
            uR"({"t":".\n"})"_qs,
            uR"({"t":"","m":"https://garden.example/meadow.jpg","w":1200,"z":600,"a":"The meadow","q":1})"_qs,
            uR"({"t":"What to bring\n","h":3})"_qs,
            uR"({"t":"Boots, a bottle of water and a friend."})"_qs,
            uR"({"t":"Book","l":"https://garden.example/book","k":true,"q":1})"_qs,
            uR"({"t":" a place","l":"https://garden.example/book","k":true,"q":1})"_qs,
            uR"({"t":"See you there!","q":1,"i":true})"_qs,
        }),
        QString(), {}, {}, _launcher, _fetcher, &window);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(view);
    window.resize(700, 900);
    window.show();
    // Waits until the column holds a picture image, that is, until the fetch has painted.
    ASSERT_TRUE(veltrano::test::waitUntil([&] {
        return view->column() && view->column()->findChild<QWidget *>(QStringLiteral("pictureImage"));
    }));
    // Grows the window to the height it needs for 700 pixels, falling back to the size hint when
    // the layout has no height-for-width.
    window.resize(700, window.heightForWidth(700) > 0 ? window.heightForWidth(700) : window.sizeHint().height());
    // Handles pending events so that layout and painting are done before the grab.
    EXPECT_TRUE(::veltrano::test::drainPostedEvents());
    const QImage shot = window.grab().toImage();
    EXPECT_EQ(shot.width(), 700);
    // Beside the build's other screenshots.
    EXPECT_TRUE(shot.save(QStringLiteral(VELTRANO_BINARY_DIR "/formatted-message.png")));
}

} // namespace
} // namespace veltrano::ui
