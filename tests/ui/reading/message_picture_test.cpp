/*
 * Tests the inline message picture: the sizing rules of pictureGeometry, and the MessagePicture
 * widget from loading to either an image or a failure row. ScriptedPictureFetcher records each
 * fetch and lets a test complete it by hand. MessagePictureTest builds the widget with that
 * fetcher and an open callback that records URLs. The widget asks for its fetch when built, swaps
 * its loading row for the image or the failure row when the fetch completes, and cancels the fetch
 * when destroyed. Parts are found by object name.
 */
#include "ui/reading/message_picture.h"

#include "support/qt_printers.h"
#include "ui/reading/picture_fetcher.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

namespace veltrano::ui {
namespace {

using content::MessageStyleRun;

// Builds a picture run at a fixed URL; the declared width and height are optional, as a message
// may omit either.
MessageStyleRun pictureRun(std::optional<int> width, std::optional<int> height, QString alt = {},
                           std::optional<QUrl> link = std::nullopt)
{
    MessageStyleRun::Fields fields;
    fields.picture = QUrl(QStringLiteral("https://pictures.example/a.png"));
    fields.width = width;
    fields.height = height;
    fields.alt = std::move(alt);
    fields.link = std::move(link);
    return MessageStyleRun(std::move(fields));
}

TEST(PictureGeometry, SizesSpacingAndDecodeWidthFollowTheRunsDeclaredSize)
{
    struct Case {
        const char *name;
        std::optional<int> w, h;
        double available, ratio;
        bool small;
        std::optional<double> width, height;
        double greatest;
        int spacing, decodeWidth;
    };
    const std::optional<double> none;
    // Fields: declared w and h, available width W, device pixel ratio, then expected small flag,
    // display size, greatest height, spacing and decode width. The greatest heights match 2.5 W
    // clamped to 260..1400: W 500 gives 1250, 333 gives 832.5, 100 gives 260, 800 gives 1400.
    // Small pictures (180 x 96 or less) get spacing 2, others 8. A 600 x 300 run in W 500 becomes
    // 500 x 250. At ratio 1.5 a width of 333 decodes at ceil(499.5) = 500.
    const Case cases[] = {
        {"large picture fills the width", 600, 300, 500, 1, false, 500.0, 250.0, 1250, 8, 500},
        {"small picture keeps its size", 100, 50, 500, 1, true, 100.0, 50.0, 1250, 2, 100},
        {"tall picture stops at the greatest height", 2000, 8000, 400, 1, false, 400.0, 1000.0, 1000, 8, 400},
        {"decode width in device pixels, rounded up", 600, 300, 333, 1.5, false, 333.0, 166.5, 832.5, 8, 500},
        {"no declared size: own width, decoded at W", none, none, 500, 2, false, none, none, 1250, 8, 1000},
        {"height only, at most 64: small", none, 40, 500, 1, true, none, 40.0, 1250, 2, 500},
        {"height only, 160 or more: large, not rescaled", none, 300, 500, 1, false, 500.0, 300.0, 1250, 8, 500},
        {"width only, medium: kept", 200, none, 500, 1, false, 200.0, none, 1250, 8, 200},
        {"medium width wider than W is cut to W", 230, 150, 100, 1, false, 100.0, 150.0, 260, 8, 100},
        {"narrow W: greatest height at least 260", 300, 1000, 50, 1, false, 50.0, 166.66666666666666, 260, 8, 50},
        {"wide W: greatest height at most 1400", 1000, 5000, 800, 1, false, 800.0, 1400.0, 1400, 8, 800},
        {"180 x 96 is small", 180, 96, 500, 1, true, 180.0, 96.0, 1250, 2, 180},
        {"181 x 96 is neither small nor large", 181, 96, 500, 1, false, 181.0, 96.0, 1250, 8, 181},
        {"tiny sizes grow to 3", 1, 1, 500, 1, true, 3.0, 3.0, 1250, 2, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PictureGeometry g = pictureGeometry(pictureRun(c.w, c.h), c.available, c.ratio);
        EXPECT_EQ(g.small, c.small);
        EXPECT_EQ(g.displayWidth, c.width);
        // Presence is asserted first so the dereference runs only when both have a height.
        // DOUBLE_EQ absorbs division results such as 1000 x 50 / 300 = 166.67.
        ASSERT_EQ(g.displayHeight.has_value(), c.height.has_value());
        if (c.height) {
            EXPECT_DOUBLE_EQ(*g.displayHeight, *c.height);
        }
        EXPECT_DOUBLE_EQ(g.greatestHeight, c.greatest);
        EXPECT_EQ(g.spacing, c.spacing);
        EXPECT_EQ(g.decodeWidth, c.decodeWidth);
    }
}

// Hands out fetches the test completes by hand; a fetch that is destroyed
// is cancelled and never completes.
class ScriptedPictureFetcher : public PictureFetcher {
public:
    // Shared between the fetcher's list and the Fetch handle, so a test can still read cancelled
    // after the widget drops the handle.
    struct Request {
        QUrl url;
        int decodeWidth = 0;
        Done done;
        bool cancelled = false;
    };

    // Never calls done itself: completion comes only through complete, so a test always sees the
    // loading state first.
    std::unique_ptr<PictureFetch> fetch(const QUrl &url, int decodeWidth, Done done) override
    {
        auto request = std::make_shared<Request>(Request{url, decodeWidth, std::move(done)});
        requests.push_back(request);
        return std::make_unique<Fetch>(request);
    }

    // Completes the only outstanding request. Tests clear requests before each new widget so that
    // index 0 is the latest fetch.
    void complete(std::optional<QImage> image)
    {
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_FALSE(requests[0]->cancelled);
        requests[0]->done(std::move(image));
    }

    std::vector<std::shared_ptr<Request>> requests;

private:
    struct Fetch : PictureFetch {
        explicit Fetch(std::shared_ptr<Request> request) : request(std::move(request)) {}
        // Destroying the handle is the cancel signal, and the shared Request outlives it.
        ~Fetch() override { request->cancelled = true; }
        std::shared_ptr<Request> request;
    };
};

// A solid red image, so drawn pixels show whether the picture covers them.
QImage filled(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image;
}

class MessagePictureTest : public ::testing::Test {
protected:
    // Replacing picture destroys the previous widget, which marks that widget's request as
    // cancelled.
    MessagePicture &show(const MessageStyleRun &run, double available = 500, double ratio = 1)
    {
        picture = std::make_unique<MessagePicture>(run, available, ratio, fetcher,
                                                   [this](const QUrl &url) { opened.push_back(url); });
        picture->show();
        return *picture;
    }

    template <typename W = QWidget> W *part(const char *name) const
    {
        return picture->findChild<W *>(QLatin1String(name));
    }
    // False both when the part does not exist and when it is hidden.
    bool shows(const char *name) const { return part(name) && part(name)->isVisible(); }

    // Declared before picture, so the widget and its fetch handle are destroyed before the
    // fetcher.
    ScriptedPictureFetcher fetcher;
    std::vector<QUrl> opened;
    std::unique_ptr<MessagePicture> picture;
};

TEST_F(MessagePictureTest, LoadsThenShowsThePictureOrTheFailureRow)
{
    show(pictureRun(600, 300), 500, 1.5);
    ASSERT_EQ(fetcher.requests.size(), 1u);
    EXPECT_EQ(fetcher.requests[0]->url, QUrl(QStringLiteral("https://pictures.example/a.png")));
    // 750 is the 500 display width times the ratio of 1.5.
    EXPECT_EQ(fetcher.requests[0]->decodeWidth, 750);
    ASSERT_TRUE(shows("pictureLoading"));
    EXPECT_EQ(part<QLabel>("pictureLoadingText")->text(), QStringLiteral("Loading picture\u2026"));
    // No image part exists until the fetch completes.
    EXPECT_FALSE(part("pictureImage"));

    // A nullopt result is a failed fetch, which replaces the loading row with the failure row.
    fetcher.complete(std::nullopt);
    ASSERT_TRUE(shows("pictureFailed"));
    EXPECT_EQ(part<QLabel>("pictureFailedText")->text(), QStringLiteral("Picture could not be loaded"));
    EXPECT_FALSE(part("pictureLoading"));
    EXPECT_FALSE(part("pictureImage"));
}

TEST_F(MessagePictureTest, ThePictureFillsItsBoxWholeAndUncropped)
{
    struct Case {
        const char *name;
        std::optional<int> w, h;
        double available;
        QSize decoded; // as a fetcher decodes it at a device pixel ratio of 2
        QSize box;
    };
    const std::optional<int> none;
    // The box follows the declared size when there is one. Otherwise it follows the decoded size
    // halved at ratio 2: 1000 x 400 gives 500 x 200. An undeclared 100 x 5000 would be 100 x 2500,
    // over the greatest height of 1250 for W 500, so its box is 100 x 1250.
    const Case cases[] = {
        {"declared 600 x 300 in 500", 600, 300, 500, {1000, 500}, {500, 250}},
        {"declared 100 x 50 stays", 100, 50, 500, {100, 50}, {100, 50}},
        {"declared 2000 x 8000 in 400", 2000, 8000, 400, {800, 3200}, {400, 1000}},
        {"undeclared and decoded at W: W wide", none, none, 500, {1000, 400}, {500, 200}},
        {"undeclared and narrower: its own width", none, none, 500, {300, 100}, {300, 100}},
        {"undeclared and very tall: the greatest height", none, none, 500, {100, 5000}, {100, 1250}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // show destroys the previous widget, and clearing keeps complete aimed at the new widget's
        // request.
        fetcher.requests.clear();
        show(pictureRun(c.w, c.h), c.available, 2);
        fetcher.complete(filled(c.decoded.width(), c.decoded.height()));
        auto *image = part("pictureImage");
        ASSERT_TRUE(image && image->isVisible());
        EXPECT_FALSE(part("pictureLoading"));
        EXPECT_EQ(image->size(), c.box);
        EXPECT_EQ(picture->sizeHint(), c.box);

        // Fitted, not stretched nor cropped: red across the fitted width,
        // background beside it.
        const QImage drawn = image->grab().toImage();
        // The width the picture takes when scaled to the box height with its aspect kept. For 800
        // x 3200 in a 400 x 1000 box that is 250, so the inset on each side is (400 - 250) / 2 =
        // 75.
        const int fittedWidth = int(std::lround(double(c.box.height()) * c.decoded.width() / c.decoded.height()));
        const int inset = (c.box.width() - std::min(fittedWidth, c.box.width())) / 2;
        const int y = c.box.height() / 2;
        EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, y), QColor(Qt::red));
        EXPECT_EQ(drawn.pixelColor(inset + 1, y), QColor(Qt::red));
        // Only checked when there is room beside the picture; a small inset means the picture
        // spans the box.
        if (inset > 2) {
            EXPECT_NE(drawn.pixelColor(inset - 2, y), QColor(Qt::red));
        }
    }
}

TEST_F(MessagePictureTest, AccessibleNameIsTheAltTextOrMessagePicture)
{
    show(pictureRun(600, 300, QStringLiteral("Quarterly chart")));
    fetcher.complete(filled(500, 250));
    EXPECT_EQ(part("pictureImage")->accessibleName(), QStringLiteral("Quarterly chart"));

    fetcher.requests.clear();
    show(pictureRun(600, 300));
    // Before loading, the widget itself carries the default name; after loading, the image part
    // carries it.
    EXPECT_EQ(picture->accessibleName(), QStringLiteral("Message picture"));
    fetcher.complete(filled(500, 250));
    EXPECT_EQ(part("pictureImage")->accessibleName(), QStringLiteral("Message picture"));
}

TEST_F(MessagePictureTest, OnlyALinkedPictureOpensItsLinkWhenClicked)
{
    const QUrl link(QStringLiteral("https://shop.example/offer"));
    show(pictureRun(600, 300, {}, link));
    fetcher.complete(filled(500, 250));
    auto *image = part("pictureImage");
    // Only a linked picture shows the pointing-hand cursor.
    EXPECT_EQ(image->cursor().shape(), Qt::PointingHandCursor);

    // Pressed on the picture, released off it: nothing opens.
    QTest::mousePress(image, Qt::LeftButton, {}, QPoint(10, 10));
    // The release lands outside the image, so the press does not count as a click.
    QTest::mouseRelease(image, Qt::LeftButton, {}, QPoint(-5, 300));
    EXPECT_TRUE(opened.empty());
    // A right click never opens the link.
    QTest::mouseClick(image, Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_TRUE(opened.empty());

    QTest::mouseClick(image, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], link);

    opened.clear();
    fetcher.requests.clear();
    show(pictureRun(600, 300));
    fetcher.complete(filled(500, 250));
    image = part("pictureImage");
    // An unlinked picture keeps the ordinary cursor and ignores left clicks.
    EXPECT_NE(image->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(image, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(opened.empty());
}

TEST_F(MessagePictureTest, DestroyingTheWidgetCancelsItsFetch)
{
    show(pictureRun(600, 300));
    // Copying the shared pointer keeps the request readable after the widget and its handle are
    // gone.
    const auto request = fetcher.requests.at(0);
    EXPECT_FALSE(request->cancelled);
    picture.reset();
    EXPECT_TRUE(request->cancelled);
}

} // namespace
} // namespace veltrano::ui
