#include "ui/reading/network_picture_fetcher.h"

#include "picture_bytes.h"
#include "support/async_test.h"
#include "support/https_fake.h"
#include "support/qt_printers.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace veltrano::ui {
namespace {

using test::HttpsFake;
using Reply = HttpsFake::Reply;

constexpr qint64 kCap = 64 * 1024;

// What one fetch delivered: checks that it completed once, later, from the
// event loop.
std::optional<QImage> fetchOnce(PictureFetcher &fetcher, const QUrl &url, int decodeWidth = 1000)
{
    int calls = 0;
    std::optional<QImage> image;
    auto running = fetcher.fetch(url, decodeWidth, [&](std::optional<QImage> result) {
        ++calls;
        image = std::move(result);
    });
    EXPECT_EQ(calls, 0) << "completed inside fetch()";
    EXPECT_TRUE(test::waitUntil([&] { return calls > 0; })) << "never completed";
    EXPECT_EQ(calls, 1);
    return image;
}

// The fake's services and test CA in force, and a fetcher with a small cap.
class NetworkPictureFetcherTest : public ::testing::Test {
protected:
    std::optional<QImage> fetch(const QUrl &url, int decodeWidth = 1000)
    {
        return fetchOnce(fetcher, url, decodeWidth);
    }

    HttpsFake fake;
    test::ScopedServiceSettings services{fake.serviceSettings()};
    PictureLimits limits{kCap, 2s};
    NetworkPictureFetcher fetcher{limits};
};

TEST_F(NetworkPictureFetcherTest, DecodesAtTheRequestedWidthAndNeverWider)
{
    fake.route("GET", "/photo.png", Reply(200).header("Set-Cookie", "who=reader; Path=/").body(test::pngOf(400, 200)));

    const std::optional<QImage> narrow = fetch(fake.url("/photo.png"), 100);
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->size(), QSize(100, 50));
    EXPECT_EQ(narrow->pixelColor(50, 25), QColor(Qt::red));

    // Laid out again at another width: decoded anew from the bytes in memory.
    const std::optional<QImage> wide = fetch(fake.url("/photo.png"), 800);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->size(), QSize(400, 200));
    EXPECT_EQ(fake.requests().size(), 1);

    fake.route("GET", "/other.png", Reply(200).body(test::pngOf(40, 20)));
    ASSERT_TRUE(fetch(fake.url("/other.png")));
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2);
    for (const auto &request : requests) {
        EXPECT_FALSE(request.header("cookie")) << "a cookie from an earlier picture went out";
        EXPECT_EQ(request.header("accept-encoding"), QByteArray("identity"));
    }
}

TEST_F(NetworkPictureFetcherTest, ByteCapHoldsWhateverTheServerAnnounces)
{
    // A real picture padded after its end: only the size decides.
    const auto padded = [](qint64 size) {
        QByteArray bytes = test::pngOf(40, 20);
        return bytes + QByteArray(size - bytes.size(), '\0');
    };
    struct Case {
        const char *name;
        qint64 size;
        std::function<void(Reply &)> frame;
        bool shows;
    };
    const Case cases[] = {
        {"honest length at the cap", kCap, [](Reply &) {}, true},
        {"honest length over the cap", kCap + 1, [](Reply &) {}, false},
        {"chunked at the cap", kCap, [](Reply &r) { r.chunkedEncoding().inChunks(4096, 1ms); }, true},
        {"chunked over the cap", kCap + 1, [](Reply &r) { r.chunkedEncoding().inChunks(4096, 1ms); }, false},
        {"no length, far over the cap", 16 * kCap, [](Reply &r) { r.closeDelimited().inChunks(8192, 1ms); }, false},
        {"no length, one byte over", kCap + 1, [](Reply &r) { r.closeDelimited(); }, false},
    };
    int served = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply(200);
        reply.body(padded(c.size));
        c.frame(reply);
        // An address of its own each time: a picture fetched whole stays in memory.
        const QString path = QStringLiteral("/padded-%1.png").arg(++served);
        fake.route("GET", path, reply);
        EXPECT_EQ(fetch(fake.url(path)).has_value(), c.shows);
    }
}

TEST_F(NetworkPictureFetcherTest, AnEndlessPictureIsCutOffAtTheCapNotAtTheDeadline)
{
    // 4 MiB in 16 KiB pieces 250 ms apart: about a second to the cap, over
    // a minute to send whole, and a deadline of two minutes.
    NetworkPictureFetcher patient(PictureLimits{kCap, 120s});
    fake.route("GET", "/endless.png",
               Reply(200).body(test::pngOf(40, 20) + QByteArray(64 * kCap, '\0')).closeDelimited().inChunks(16 * 1024, 250ms));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(fetchOnce(patient, fake.url("/endless.png")));
    EXPECT_LT(clock.elapsed(), 30'000);
}

TEST(NetworkPictureFetcher, AnUntrustedCertificateFails)
{
    HttpsFake fake(test::TestCertificates::Identity::Untrusted);
    test::ScopedServiceSettings services{fake.serviceSettings()};
    fake.route("GET", "/photo.png", Reply(200).body(test::pngOf(40, 20)));
    NetworkPictureFetcher fetcher;
    EXPECT_FALSE(fetchOnce(fetcher, fake.url("/photo.png")));
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(NetworkPictureFetcherTest, RefusedAddressesSendNothing)
{
    fake.route("GET", "/photo.png", Reply(200).body(test::pngOf(40, 20)));
    QUrl plain = fake.url("/photo.png");
    plain.setScheme(QStringLiteral("http"));
    QUrl withUser = fake.url("/photo.png");
    withUser.setUserName(QStringLiteral("reader"));
    for (const QUrl &url : {plain, withUser, QUrl(QStringLiteral("data:image/png;base64,AAAA")), QUrl()}) {
        SCOPED_TRACE(url.toString().toStdString());
        EXPECT_FALSE(fetch(url));
    }
    EXPECT_EQ(fake.connectionCount(), 0);
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(NetworkPictureFetcherTest, RedirectsAndOtherStatusesFail)
{
    const QByteArray picture = test::pngOf(40, 20);
    fake.route("GET", "/photo.png", Reply(200).body(picture));
    fake.route("GET", "/moved.png", Reply::redirect(302, fake.url("/photo.png").toString()).body(picture));
    fake.route("GET", "/same-host.png", Reply::redirect(307, QStringLiteral("/photo.png")).body(picture));
    fake.route("GET", "/missing.png", Reply(404).body(picture));
    fake.route("GET", "/empty.png", Reply(204));

    for (const char *path : {"/moved.png", "/same-host.png", "/missing.png", "/empty.png"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(fetch(fake.url(QLatin1String(path))));
    }
    for (const auto &request : fake.requests())
        EXPECT_NE(request.path, QStringLiteral("/photo.png")) << "a redirect was followed";
}

TEST_F(NetworkPictureFetcherTest, HugeDimensionsInTheHeaderAreRefusedBeforeDecoding)
{
    const QByteArray claims = test::pngClaiming(30'000, 30'000);
    fake.route("GET", "/huge.png", Reply(200).body(claims));
    EXPECT_FALSE(fetch(fake.url("/huge.png")));

    // Refused for its header, not because decoding failed.
    EXPECT_EQ(decodePicture(claims, 1000).refusal, PictureDecodeRefusal::TooLarge);
}

TEST(PictureDecoding, DimensionLimitsAndUnreadableData)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        std::optional<PictureDecodeRefusal> refusal;
    };
    const Case cases[] = {
        {"widest accepted", test::pngOf(NetworkPictureFetcher::kMaxSide, 1), std::nullopt},
        {"one pixel too tall", test::pngOf(1, NetworkPictureFetcher::kMaxSide + 1), PictureDecodeRefusal::TooLarge},
        {"too many pixels", test::pngClaiming(8'000, 5'001), PictureDecodeRefusal::TooLarge},
        {"not a picture", QByteArray("<html>hello</html>"), PictureDecodeRefusal::Unreadable},
        {"a picture cut short", test::pngOf(300, 300, Qt::blue).left(60), PictureDecodeRefusal::Unreadable},
        {"nothing", QByteArray(), PictureDecodeRefusal::Unreadable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedPicture decoded = decodePicture(c.bytes, 100'000);
        EXPECT_EQ(decoded.refusal, c.refusal);
        EXPECT_EQ(decoded.image.isNull(), c.refusal.has_value());
    }
}

TEST_F(NetworkPictureFetcherTest, TheTransferHasOneDeadline)
{
    NetworkPictureFetcher quick(PictureLimits{kCap, 300ms});
    const QByteArray picture = test::noisyPngOf(100, 100);
    ASSERT_GT(picture.size(), 30'000);
    ASSERT_LT(picture.size(), kCap);
    fake.route("GET", "/silent.png", Reply(200).stallBeforeHead());
    fake.route("GET", "/stuck.png", Reply(200).body(picture).stallAfterBodyBytes(picture.size() / 2));
    // Keeps sending, just too slowly for the whole picture to arrive in time.
    fake.route("GET", "/trickle.png", Reply(200).body(picture).inChunks(1024, 20ms));

    for (const char *path : {"/silent.png", "/stuck.png", "/trickle.png"}) {
        SCOPED_TRACE(path);
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(fetchOnce(quick, fake.url(QLatin1String(path)), 100));
        EXPECT_GE(clock.elapsed(), 270); // a coarse timer may fire 5% early
        EXPECT_LT(clock.elapsed(), 15'000); // not the default 2 s, with room for a loaded machine
    }

    // The same delivery within the deadline shows.
    fake.route("GET", "/steady.png", Reply(200).body(picture).inChunks(picture.size() / 4 + 1, 20ms));
    EXPECT_TRUE(fetch(fake.url("/steady.png")));
}

TEST_F(NetworkPictureFetcherTest, ACancelledFetchNeverCompletes)
{
    // A deadline long enough for the request to reach the server on a
    // loaded machine, short enough to pass while the test waits.
    NetworkPictureFetcher quick(PictureLimits{kCap, 3s});
    fake.route("GET", "/silent.png", Reply(200).stallBeforeHead());
    // Arrives in pieces 100 ms apart, long after the fetch is gone.
    fake.route("GET", "/photo.png", Reply(200).body(test::pngOf(400, 200)).inChunks(100, 100ms));

    // Each fetch is cancelled as soon as its request is on the server: one
    // waiting for its head (cancelled before its deadline), one while its
    // body arrives.
    bool done = false;
    auto stalled = quick.fetch(fake.url("/silent.png"), 100, [&](std::optional<QImage>) { done = true; });
    ASSERT_TRUE(fake.waitForRequests(1));
    stalled.reset();
    auto loaded = quick.fetch(fake.url("/photo.png"), 100, [&](std::optional<QImage>) { done = true; });
    ASSERT_TRUE(fake.waitForRequests(2));
    loaded.reset();
    // Past the deadline and any decode: neither result arrives.
    EXPECT_FALSE(test::waitUntil([&] { return done; }, 4s));
}

} // namespace
} // namespace veltrano::ui
