/*
 * Drives sendHttps() against an HttpsFake server that routes verbs and paths to scripted replies
 * and records what it received. The cases cover the response status, headers and body, and an
 * exact body byte cap under every framing. They also cover redirects and error statuses returned
 * as answers, and per-stage deadlines reported with their NetStage. TLS and connection failures,
 * the Skip and Discard body modes, and refusal of non-https addresses are tested too. failureOf()
 * turns an expected throw into a value that can be checked.
 */
#include "core/net/https_request.h"

#include "core/errors.h"
#include "support/async_test.h"
#include "support/https_fake.h"
#include "support/qt_printers.h"
#include "support/test_certificates.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace veltrano::net {
namespace {

using test::HttpsFake;
using test::TestCertificates;
using Reply = HttpsFake::Reply;

// The verb is left at its default, which the GET routes below answer. The client trusts the test
// certificate authority. The four limits give 5 s to each of the first three stages, with no
// fourth, overall bound.
HttpsRequest get(const QUrl &url, qint64 maxBytes = 1024)
{
    HttpsRequest request;
    request.url = url;
    request.maxBodyBytes = maxBytes;
    request.tls = TestCertificates::instance().clientConfiguration();
    request.limits = {5s, 5s, 5s, std::nullopt};
    return request;
}

// Runs the task and returns the expected failure. Any other std::exception is recorded and
// rethrown. If the task completes, a logic_error is thrown so that the caller never goes on with a
// value.
template <typename Failure> Failure failureOf(QCoro::Task<HttpsResponse> task)
{
    try {
        test::runTask(std::move(task));
    } catch (const Failure &failure) {
        return failure;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "failed with another kind: " << other.what();
        throw;
    }
    ADD_FAILURE() << "the request did not fail";
    throw std::logic_error("no failure");
}

// The header lookup ignores case ("x-extra" finds "X-Extra"). The request asks for an identity
// encoding, so the body bytes counted are the ones sent. The percent-encoded form value decodes to
// UTF-8.
TEST(HttpsRequest, SendsTheRequestAndReturnsStatusHeadersAndBody)
{
    HttpsFake fake;
    fake.route("POST", "/token", Reply::json(201, R"({"ok":true})").header("X-Extra", "1"));
    HttpsRequest request = get(fake.url("/token"));
    request.verb = "POST";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
    request.body = "a=1&b=%C3%A9";
    request.hasBody = true;

    const HttpsResponse response = test::runTask(sendHttps(request));

    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, R"({"ok":true})");
    EXPECT_EQ(response.header("x-extra"), QByteArray("1"));
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1);
    const auto &seen = requests[0];
    EXPECT_EQ(seen.verb, "POST");
    EXPECT_EQ(seen.path, "/token");
    EXPECT_EQ(seen.body, "a=1&b=%C3%A9");
    EXPECT_EQ(seen.form().queryItemValue("b", QUrl::FullyDecoded), QString::fromUtf8("\xC3\xA9"));
    EXPECT_EQ(seen.header("accept-encoding"), QByteArray("identity"));
    EXPECT_EQ(seen.header("content-type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
}

TEST(HttpsRequest, ByteLimitIsExactWhateverTheFraming)
{
    // The cap is 65,536 bytes. Each framing (one Content-Length block, Content-Length sent in
    // pieces, chunked, and close-delimited) must pass exactly the cap and refuse one byte more
    // with a Limit failure.
    constexpr qint64 kCap = 65'536;
    struct Case {
        const char *name;
        qint64 size;
        std::function<void(Reply &)> frame;
        bool passes;
    };
    const auto plain = [](Reply &) {};
    const auto chunks = [](Reply &r) { r.inChunks(10'000, 5ms); };
    const auto chunked = [](Reply &r) { r.chunkedEncoding().inChunks(9'000, 5ms); };
    const auto untilClose = [](Reply &r) { r.closeDelimited().inChunks(20'000, 5ms); };
    const Case cases[] = {
        {"exact", kCap, plain, true},       {"one over", kCap + 1, plain, false},
        {"exact in chunks", kCap, chunks, true}, {"over in chunks", kCap + 1, chunks, false},
        {"exact chunked", kCap, chunked, true},  {"over chunked", kCap + 1, chunked, false},
        {"exact close-delimited", kCap, untilClose, true}, {"over close-delimited", kCap + 1, untilClose, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpsFake fake;
        Reply reply(200);
        reply.body(QByteArray(c.size, 'x'));
        c.frame(reply);
        fake.route("GET", "/doc", reply);
        if (c.passes) {
            EXPECT_EQ(test::runTask(sendHttps(get(fake.url("/doc"), kCap))).body.size(), kCap);
        } else {
            const auto failure = failureOf<HttpsBodyTooLarge>(sendHttps(get(fake.url("/doc"), kCap)));
            EXPECT_EQ(failure.kind(), NetErrorKind::Limit);
        }
    }
}

// 3 MiB bodies pass whole both ways. In Discard mode a cap of 0 still gives status 200, because
// the discarded body is not held against the cap.
TEST(HttpsRequest, BodiesLargerThanTheReadBufferFlowThrough)
{
    HttpsFake fake;
    const QByteArray large(3 * 1024 * 1024, 'L');
    fake.route("GET", "/large", Reply(200).body(large));
    fake.route("GET", "/chunked", Reply(200).body(large).chunkedEncoding().inChunks(700'000, 1ms));
    EXPECT_EQ(test::runTask(sendHttps(get(fake.url("/large"), large.size()))).body, large);
    EXPECT_EQ(test::runTask(sendHttps(get(fake.url("/chunked"), large.size()))).body, large);
    HttpsRequest drain = get(fake.url("/large"), 0);
    drain.bodyMode = HttpsBodyMode::Discard;
    EXPECT_EQ(test::runTask(sendHttps(drain)).status, 200);
}

// A Content-Length of 2,000 against a cap of 1,999 fails early. The elapsed check stays under half
// of the 40 s chunk deadline, which only the announcement can beat.
TEST(HttpsRequest, AnnouncedLengthOverTheLimitFailsBeforeTheBody)
{
    HttpsFake fake;
    // Announces more than it sends and then stalls: only the announcement
    // can end this call before the deadline.
    fake.route("GET", "/doc", Reply(200).body("abc").announcedLength(2'000).stallAfterBodyBytes(3));
    HttpsRequest request = get(fake.url("/doc"), 1'999);
    request.limits.chunk = 40s;
    QElapsedTimer timer;
    timer.start();
    failureOf<HttpsBodyTooLarge>(sendHttps(request));
    EXPECT_LT(timer.elapsed(), 20'000); // half the deadline
}

// The one recorded request shows that the 302 was not followed. The body is the fake's redirect
// text.
TEST(HttpsRequest, RedirectIsReturnedNotFollowed)
{
    HttpsFake fake;
    fake.route("GET", "/old", Reply::redirect(302, fake.url("/new").toString()));
    fake.route("GET", "/new", Reply(200).body("followed"));

    const HttpsResponse response = test::runTask(sendHttps(get(fake.url("/old"))));

    EXPECT_EQ(response.status, 302);
    EXPECT_TRUE(response.isRedirect());
    EXPECT_EQ(response.body, "moved");
    EXPECT_EQ(fake.requests().size(), 1);
}

TEST(HttpsRequest, ErrorStatusesAreAnswersNotFailures)
{
    HttpsFake fake;
    fake.route("GET", "/a", Reply::json(400, R"({"error":"invalid_grant"})"));
    fake.route("GET", "/b", Reply(401).body("no"));
    fake.route("GET", "/c", Reply(500).body("down"));
    EXPECT_EQ(test::runTask(sendHttps(get(fake.url("/a")))).body, R"({"error":"invalid_grant"})");
    EXPECT_EQ(test::runTask(sendHttps(get(fake.url("/b")))).status, 401);
    EXPECT_EQ(test::runTask(sendHttps(get(fake.url("/c")))).status, 500);
    // A path with no route gets the fake's 404 as an ordinary answer.
    EXPECT_EQ(test::runTask(sendHttps(get(fake.url("/unrouted")))).status, 404);
}

TEST(HttpsRequest, EachDeadlineFiresAtItsStage)
{
    struct Case {
        const char *name;
        Reply reply;
        HttpsLimits limits;
        NetStage stage;
    };
    // The second limit fires at the Command stage while no head arrives, and the third fires at
    // the Read stage when the body stalls. In the last case, 400 bytes come in 10-byte pieces
    // every 50 ms, about 2 s in all. Only the fourth, 600 ms limit can fire there, since each gap
    // stays within the 40 s chunk deadline.
    const Case cases[] = {
        {"no head", Reply(200).body("abc").stallBeforeHead(), {40s, 300ms, 40s, std::nullopt}, NetStage::Command},
        {"stall mid-body", Reply(200).body("abcdef").stallAfterBodyBytes(3), {40s, 40s, 300ms, std::nullopt},
         NetStage::Read},
        {"total while chunks keep coming", Reply(200).body(QByteArray(400, 'x')).inChunks(10, 50ms),
         {40s, 40s, 40s, 600ms}, NetStage::Read},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpsFake fake;
        fake.route("GET", "/slow", c.reply);
        HttpsRequest request = get(fake.url("/slow"));
        request.limits = c.limits;
        QElapsedTimer timer;
        timer.start();
        const auto failure = failureOf<NetError>(sendHttps(request));
        EXPECT_EQ(failure.kind(), NetErrorKind::Timeout);
        EXPECT_EQ(failure.stage(), c.stage);
        // At least 250 ms shows that the deadline, near 300 ms or more, did not fire early.
        EXPECT_GE(timer.elapsed(), 250);
        EXPECT_LT(timer.elapsed(), 20'000); // half the other deadlines
    }
}

TEST(HttpsRequest, SlowButSteadyBodyIsWithinItsChunkDeadline)
{
    HttpsFake fake;
    // Ten pieces 60 ms apart take about 600 ms in all, longer than the 400 ms chunk deadline. Each
    // gap is shorter than that deadline, so the call succeeds.
    fake.route("GET", "/steady", Reply(200).body(QByteArray(100, 'y')).inChunks(10, 60ms));
    HttpsRequest request = get(fake.url("/steady"));
    request.limits.chunk = 400ms; // the body takes ~600 ms in all
    EXPECT_EQ(test::runTask(sendHttps(request)).body, QByteArray(100, 'y'));
}

TEST(HttpsRequest, CertificateAndConnectionFailures)
{
    // Both an untrusted certificate and one for another host fail at Connect before any request
    // reaches the fake.
    for (const auto identity : {TestCertificates::Identity::Untrusted, TestCertificates::Identity::WrongHost}) {
        HttpsFake fake(identity);
        fake.route("GET", "/", Reply(200).body("secret"));
        const auto failure = failureOf<NetError>(sendHttps(get(fake.url("/"))));
        EXPECT_EQ(failure.kind(), NetErrorKind::Tls);
        EXPECT_EQ(failure.stage(), NetStage::Connect);
        EXPECT_TRUE(fake.requests().isEmpty());
    }
    {
        // The system trust alone does not know the test CA.
        HttpsFake fake;
        HttpsRequest request = get(fake.url("/"));
        request.tls = QSslConfiguration::defaultConfiguration();
        EXPECT_EQ(failureOf<NetError>(sendHttps(request)).kind(), NetErrorKind::Tls);
    }
    // Listening on port 0 yields a free port, and the server closes at the end of the block, so
    // connecting there is refused.
    quint16 closedPort = 0;
    {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        closedPort = server.serverPort();
    }
    QUrl url(QStringLiteral("https://127.0.0.1/"));
    url.setPort(closedPort);
    const auto refused = failureOf<NetError>(sendHttps(get(url)));
    EXPECT_EQ(refused.kind(), NetErrorKind::Refused);
    EXPECT_EQ(refused.stage(), NetStage::Connect);
}

TEST(HttpsRequest, SkipAndDiscardBodyModes)
{
    HttpsFake fake;
    // In Skip mode the fake stalls before the first body byte. The 300 ms chunk deadline would
    // fire if that body were awaited, yet the call returns status 200 with an empty body. In
    // Discard mode all 5,000 bytes are read but none are kept.
    fake.route("PATCH", "/item", Reply(200).body("unread").stallAfterBodyBytes(0));
    fake.route("POST", "/send", Reply(202).body(QByteArray(5'000, 'z')).inChunks(1'000, 5ms));

    HttpsRequest patch = get(fake.url("/item"), 0);
    patch.verb = "PATCH";
    patch.bodyMode = HttpsBodyMode::Skip;
    patch.limits.chunk = 300ms; // would fire if the body were awaited
    const HttpsResponse patched = test::runTask(sendHttps(patch));
    EXPECT_EQ(patched.status, 200);
    EXPECT_TRUE(patched.body.isEmpty());

    HttpsRequest send = get(fake.url("/send"), 0);
    send.verb = "POST";
    send.hasBody = true;
    send.headers = {{"Content-Type", "text/plain"}};
    send.bodyMode = HttpsBodyMode::Discard;
    const HttpsResponse sent = test::runTask(sendHttps(send));
    EXPECT_EQ(sent.status, 202);
    EXPECT_TRUE(sent.body.isEmpty());
    ASSERT_EQ(fake.requests().size(), 2);
    // With hasBody set and an empty body, the request still declares a length of 0.
    EXPECT_EQ(fake.requests()[1].header("content-length"), QByteArray("0"));
}

TEST(HttpsRequest, OnlyHttpsAddressesAreRequested)
{
    // Plain http, another scheme, and an https address without a host are refused with
    // ArgumentError.
    for (const char *text : {"http://localhost/", "ftp://localhost/", "https:///path"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(test::runTask(sendHttps(get(QUrl(QString::fromLatin1(text))))), ArgumentError);
    }
}

} // namespace
} // namespace veltrano::net

namespace veltrano::net {
namespace {

// Qt re-sends a request by itself when its connection closes before the
// answer; a change must not be repeated behind the caller's back (a sendMail
// would go out twice), so every verb but GET leaves at most once.
TEST(HttpsRequest, ChangesAreNeverResentAfterALostAnswer)
{
    // The first route reply closes before its head, and the second would answer "repeated". A
    // single recorded request, failing at the Command stage, shows that no resend happened. DELETE
    // goes without a body yet still declares its length, 0.
    for (const QByteArray &verb : {QByteArray("POST"), QByteArray("PATCH"), QByteArray("DELETE")}) {
        HttpsFake fake;
        fake.route(verb, "/change", {Reply(200).closeBeforeHead(), Reply(200).body("repeated")});
        HttpsRequest request = get(fake.url("/change"));
        request.verb = verb;
        request.hasBody = verb != "DELETE";
        request.body = request.hasBody ? QByteArray("{\"x\":1}") : QByteArray();

        const NetError failure = failureOf<NetError>(sendHttps(request));
        EXPECT_EQ(failure.stage(), NetStage::Command) << verb.toStdString();
        ASSERT_EQ(fake.requests().size(), 1) << verb.toStdString();
        EXPECT_EQ(fake.requests()[0].body, request.body);
        EXPECT_EQ(fake.requests()[0].header("content-length"), QByteArray::number(request.body.size()));
    }
}

} // namespace
} // namespace veltrano::net
