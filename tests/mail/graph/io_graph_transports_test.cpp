/*
 * Drives the IO GET, mutation and send transports against the HTTPS Graph fake that GraphFixture
 * supplies. Each test routes or scripts replies on the fake and runs a transport task to
 * completion with test::runTask. It then compares the response or the caught code with the
 * requests the fake recorded and the diagnostics lines. Only the getter takes the fixture clock.
 * Address and token checks refuse a call before anything is sent, while mutation and send failures
 * after sending become outcome-unknown codes.
 */
#include "mail/graph/io_graph_transports.h"

#include "graph_test_support.h"
#include "support/qt_printers.h"

#include <QElapsedTimer>
#include <QTcpServer>

namespace veltrano::graph {
namespace {

using namespace std::chrono_literals;
using namespace test_support;
using Reply = test::HttpsFake::Reply;

class GraphTransportTest : public GraphFixture {
protected:
    // Every wait is 1 s here, so the deadline tests end quickly.
    IoGraphHttpTransport getter{clock, 1s};
    IoGraphMutationTransport changer{1s};
    IoGraphSendTransport sender{1s};

    // A null accessToken means the fake's token, so QStringLiteral("") reaches the transport as a
    // real empty token.
    GraphHttpResponse get(const QUrl &uri, qint64 maxBytes = 1000, const QString &accessToken = {})
    {
        return test::runTask(getter.get(uri, accessToken.isNull() ? token() : accessToken, maxBytes));
    }
    GraphHttpResponse change(GraphMutationMethod method, const QUrl &uri, std::optional<json::Json> body = std::nullopt)
    {
        return test::runTask(changer.request(method, uri, token(), std::move(body)));
    }

    // Addresses that break the Graph address rule for this fake.
    QList<QUrl> foreignAddresses() const
    {
        const QString port = QString::number(graph.port());
        return {
            QUrl("http://localhost:" + port + "/v1.0/me/sendMail"),
            QUrl("https://127.0.0.1:" + port + "/v1.0/me/sendMail"),
            QUrl("https://localhost:" + QString::number(graph.port() + 1) + "/v1.0/me/sendMail"),
            QUrl("https://localhost/v1.0/me/sendMail"),
            QUrl("https://user@localhost:" + port + "/v1.0/me/sendMail"),
            QUrl("https://localhost:" + port + "/v1.0/me/sendMail#x"),
            QUrl("https://localhost:" + port + "/v1.0/me/sendMail#"),
        };
    }
};

TEST_F(GraphTransportTest, RefuseForeignAddressesAndBadTokensBeforeSending)
{
    // For the same address, GET fails with invalid_graph_url while mutation and send fail with
    // invalid_graph_request.
    for (const QUrl &uri : foreignAddresses()) {
        const std::string shown = uri.toString().toStdString();
        EXPECT_EQ(catchGraph([&] { get(uri); }), caught("invalid_graph_url")) << shown;
        EXPECT_EQ(catchGraph([&] { change(GraphMutationMethod::Post, uri); }), caught("invalid_graph_request")) << shown;
        EXPECT_EQ(catchGraph([&] { test::runTask(sender.send(uri, token(), "QQ==")); }), caught("invalid_graph_request"))
            << shown;
    }
    const QUrl me = at("/v1.0/me");
    // It is one character past the 16384 accepted below.
    const QString tooLong(16385, u'a');
    EXPECT_EQ(catchGraph([&] { get(me, 1000, tooLong); }), caught("invalid_token"));
    EXPECT_EQ(catchGraph([&] { get(me, 1000, QStringLiteral("")); }), caught("invalid_token"));
    EXPECT_EQ(catchGraph([&] { test::runTask(changer.request(GraphMutationMethod::Delete, me, tooLong, std::nullopt)); }),
              caught("invalid_graph_request"));
    EXPECT_EQ(catchGraph([&] { test::runTask(sender.send(at("/v1.0/me/sendMail"), tooLong, "QQ==")); }),
              caught("invalid_graph_request"));
    // send accepts only the exact path; a trailing slash, another case, an encoded slash or
    // another path is refused.
    for (const QByteArray &path : {QByteArray("/v1.0/me/sendMail/"), QByteArray("/v1.0/me/sendmail"),
                                  QByteArray("/v1.0/me/sendMail%2F"), QByteArray("/v1.0/me/messages")})
        EXPECT_EQ(catchGraph([&] { test::runTask(sender.send(at(path), token(), "QQ==")); }),
                  caught("invalid_graph_request"))
            << path.toStdString();
    // None of the refused calls reached the fake.
    EXPECT_TRUE(graph.requests().isEmpty());

    // A token of 16,384 characters and the host in capitals pass.
    graph.mailbox().accessToken = QString(16384, u't');
    QUrl upper = at("/v1.0/me");
    // The host is compared without regard to case.
    upper.setHost(QStringLiteral("LOCALHOST"));
    EXPECT_EQ(get(upper, 65536, graph.mailbox().accessToken).status, 200);
}

TEST_F(GraphTransportTest, GetSendsItsHeadersAndReturnsEveryStatus)
{
    graph.https().route("GET", "/v1.0/me/moved", Reply::redirect(302, graph.origin() + "/v1.0/me"));
    graph.https().route("GET", "/v1.0/me/gone", Reply::json(404, R"({"error":{"code":"ErrorItemNotFound"}})"));

    const GraphHttpResponse redirect = get(at("/v1.0/me/moved?%24select=id"));
    EXPECT_EQ(redirect.status, 302);
    EXPECT_EQ(redirect.body, "moved");
    const GraphHttpResponse missing = get(at("/v1.0/me/gone"));
    EXPECT_EQ(missing.status, 404);
    // A 404 without the header has no retry delay.
    EXPECT_EQ(missing.retryAfter, std::nullopt);

    const auto requests = graph.requests();
    ASSERT_EQ(requests.size(), 2) << "the redirect was not followed";
    EXPECT_EQ(requests[0].verb, "GET");
    EXPECT_EQ(requests[0].target, "/v1.0/me/moved?%24select=id");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + token().toLatin1());
    EXPECT_EQ(requests[0].header("prefer"), QByteArray(R"(IdType="ImmutableId")"));
    EXPECT_EQ(requests[0].header("accept-encoding"), "identity");
    EXPECT_TRUE(requests[0].body.isEmpty());
}

TEST_F(GraphTransportTest, GetReadsRetryAfterOnItsClock)
{
    // The date is built from the manual clock, so the expected 10 s comes from clock.now() and not
    // from wall time.
    const QByteArray tenSecondsAhead = clock.now().addSecs(10).toString(u"ddd, dd MMM yyyy hh:mm:ss 'GMT'").toLatin1();
    const struct {
        QByteArray header;
        std::optional<std::chrono::milliseconds> delay;
    } cases[] = {{" 15 ", 15s}, {"3601", std::nullopt}, {tenSecondsAhead, 10s}, {"Sun, 06 Nov 1994 08:49:37 GMT", 0s}};
    for (const auto &c : cases) {
        graph.scriptNext(test::GraphFake::throttled(c.header));
        const GraphHttpResponse response = get(at("/v1.0/me"));
        EXPECT_EQ(response.status, 429);
        EXPECT_EQ(response.retryAfter, c.delay) << c.header.toStdString();
    }
}

TEST_F(GraphTransportTest, GetEnforcesTheByteLimitWhileReading)
{
    const QByteArray body(1000, 'x');
    // This reply announces its length, while the chunked one below does not.
    graph.https().route("GET", "/v1.0/me/exact", Reply(200).body(body));
    // Chunked, so no length is announced: the limit must hold while reading.
    graph.https().route("GET", "/v1.0/me/stream", Reply(200).body(body).chunkedEncoding().inChunks(100, 5ms));

    EXPECT_EQ(get(at("/v1.0/me/exact"), 1000).body, body);
    EXPECT_EQ(get(at("/v1.0/me/stream"), 1000).body, body);
    // A limit one byte short fails both when the length is known up front and when it is found
    // while streaming.
    EXPECT_EQ(catchGraph([&] { get(at("/v1.0/me/exact"), 999); }), caught("response_too_large"));
    EXPECT_EQ(catchGraph([&] { get(at("/v1.0/me/stream"), 999); }), caught("response_too_large"));
}

TEST_F(GraphTransportTest, GetDeadlinesBoundEachWaitNotTheWholeBody)
{
    // Ten chunks 250 ms apart take 2.5 s, well past the 1 s wait.
    graph.https().route("GET", "/v1.0/me/slow", Reply(200).body(QByteArray(1000, 's')).chunkedEncoding().inChunks(100, 250ms));
    graph.https().route("GET", "/v1.0/me/silent", Reply(200).stallBeforeHead());
    graph.https().route("GET", "/v1.0/me/stuck", Reply(200).body("abcdef").stallAfterBodyBytes(3));

    // Each chunk arrives within the 1 s wait, so the slow body completes.
    EXPECT_EQ(get(at("/v1.0/me/slow")).body.size(), 1000);
    // Getting no head at all and stalling partway through the body both give network_failure.
    EXPECT_EQ(catchGraph([&] { get(at("/v1.0/me/silent")); }), caught("network_failure"));
    EXPECT_EQ(catchGraph([&] { get(at("/v1.0/me/stuck")); }), caught("network_failure"));
}

TEST_F(GraphTransportTest, ChangesSendCompactJsonAndReadOnlyPostBodies)
{
    graph.https().route("PATCH", "/v1.0/me/messages/m1", Reply::json(200, R"({"id":"m1","isRead":true})"));
    graph.https().route("POST", "/v1.0/me/messages/m1/move", Reply::json(201, R"({"id":"m1"})"));
    graph.https().route("DELETE", "/v1.0/me/mailFolders/f1", Reply(204));

    const GraphHttpResponse patched = change(GraphMutationMethod::Patch, at("/v1.0/me/messages/m1"),
                                             json::Json{{"flag", {{"flagStatus", "flagged"}}}});
    EXPECT_EQ(patched.status, 200);
    EXPECT_TRUE(patched.body.isEmpty()) << "a PATCH body is never read";
    const GraphHttpResponse moved =
        change(GraphMutationMethod::Post, at("/v1.0/me/messages/m1/move"), json::Json{{"destinationId", "d"}});
    EXPECT_EQ(moved.status, 201);
    // Unlike the PATCH, the POST response body is returned.
    EXPECT_EQ(moved.body, R"({"id":"m1"})");
    EXPECT_EQ(change(GraphMutationMethod::Delete, at("/v1.0/me/mailFolders/f1")).status, 204);

    const auto requests = graph.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].verb, "PATCH");
    EXPECT_EQ(requests[0].body, R"({"flag":{"flagStatus":"flagged"}})");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("prefer"), QByteArray(R"(IdType="ImmutableId")"));
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + token().toLatin1());
    EXPECT_EQ(requests[2].verb, "DELETE");
    // A DELETE without JSON carries no content type.
    EXPECT_EQ(requests[2].header("content-type"), std::nullopt);
    EXPECT_TRUE(requests[2].body.isEmpty());
    // Successful changes log nothing.
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(GraphTransportTest, EveryChangeFailureIsAnUnknownOutcomeWithItsStage)
{
    // Two replies are queued for one route: 262144 bytes are read, and 262145 fail, so 262144 is
    // the mutation body limit.
    graph.https().route("POST", "/v1.0/me/mailFolders", {Reply(201).body(QByteArray(262144, 'j')),
                                                          Reply(201).body(QByteArray(262145, 'j'))});
    graph.https().route("PATCH", "/v1.0/me/messages/silent", Reply(200).stallBeforeHead());
    // The lost connection applies only to the next DELETE.
    graph.scriptNext(test::GraphFake::lost(), "DELETE");

    const QUrl folders = at("/v1.0/me/mailFolders");
    EXPECT_EQ(change(GraphMutationMethod::Post, folders).body.size(), 262144);
    EXPECT_EQ(catchGraph([&] { change(GraphMutationMethod::Post, folders); }), caught("mutation_outcome_unknown"));
    EXPECT_EQ(catchGraph([&] { change(GraphMutationMethod::Patch, at("/v1.0/me/messages/silent"), json::Json{{"isRead", true}}); }),
              caught("mutation_outcome_unknown"));
    EXPECT_EQ(catchGraph([&] { change(GraphMutationMethod::Delete, at("/v1.0/me/mailFolders/f1")); }),
              caught("mutation_outcome_unknown"));
    // Every failing change had reached the fake, which is why its outcome is unknown and not
    // refused.
    ASSERT_EQ(graph.requests().size(), 4);
    EXPECT_EQ(graph.requests()[0].header("content-length"), "0") << "a POST without JSON still has a body";

    // Nothing listens on the configured port any more: the connection is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    ServiceSettings refused = graph.serviceSettings();
    refused.graph.setPort(closed.serverPort());
    closed.close();
    test::ScopedServiceSettings nowhere(refused);
    QUrl unreachable = folders;
    unreachable.setPort(refused.graph.port());
    EXPECT_EQ(catchGraph([&] { change(GraphMutationMethod::Post, unreachable); }), caught("mutation_outcome_unknown"));

    // failureType joins the verb and the stage, such as post_201 for the oversized 201 body; for
    // the refused connection only the post_open_ prefix is checked.
    const QList<QByteArray> logged = events();
    ASSERT_EQ(logged.size(), 4) << logged.join('\n').toStdString();
    EXPECT_TRUE(logged[0].contains(R"("event":"graph_mutation_response_too_large","failureType":"post_201")"))
        << logged[0].toStdString();
    EXPECT_TRUE(logged[1].contains(R"("event":"graph_mutation_transport_failure","failureType":"patch_close_timeout")"))
        << logged[1].toStdString();
    EXPECT_TRUE(logged[2].contains(R"("event":"graph_mutation_transport_failure","failureType":"delete_close_closed")"))
        << logged[2].toStdString();
    EXPECT_TRUE(logged[3].contains(R"("event":"graph_mutation_transport_failure","failureType":"post_open_)"))
        << logged[3].toStdString();
}

TEST_F(GraphTransportTest, ATricklingAnswerEndsAtTheTotalDeadline)
{
    // One byte every 100 ms keeps every chunk inside a 300 ms wait; the body
    // would take 30 s, the total allows about 900 ms.
    const Reply trickle = Reply(200).body(QByteArray(300, 'b')).inChunks(1, 100ms);
    graph.https().route("GET", "/v1.0/me/trickle", trickle);
    graph.https().route("POST", "/v1.0/me/trickle", trickle);
    // Each wait here is 300 ms.
    IoGraphHttpTransport quickGet{clock, 300ms};
    IoGraphMutationTransport quickChange{300ms};
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(catchGraph([&] { test::runTask(quickGet.get(at("/v1.0/me/trickle"), token(), 1000)); }),
              caught("network_failure"));
    EXPECT_EQ(catchGraph([&] {
                  test::runTask(quickChange.request(GraphMutationMethod::Post, at("/v1.0/me/trickle"), token(), std::nullopt));
              }),
              caught("mutation_outcome_unknown"));
    // 15 s is far below the 30 s the whole body needs, so the total deadline ended both calls.
    EXPECT_LT(elapsed.elapsed(), 15'000);
}

TEST_F(GraphTransportTest, SendPostsBase64TextAndReturnsTheStatus)
{
    const QUrl sendMail = at("/v1.0/me/sendMail");
    // send returns the HTTP status as an integer.
    EXPECT_EQ(test::runTask(sender.send(sendMail, token(), "U3ViamVjdDogaGkNCg0KeA==")), 202);
    // A large chunked body is drained rather than failing on its size.
    graph.scriptNext(Reply(200).body(QByteArray(100000, 'b')).chunkedEncoding().inChunks(10000, 10ms));
    EXPECT_EQ(test::runTask(sender.send(sendMail, token(), "QQ==")), 200) << "the body is drained, whatever its size";
    graph.scriptNext(test::GraphFake::lost());
    // A lost connection and a stalled head both give send_outcome_unknown.
    EXPECT_EQ(catchGraph([&] { test::runTask(sender.send(sendMail, token(), "QQ==")); }), caught("send_outcome_unknown"));
    graph.scriptNext(Reply(202).stallBeforeHead());
    EXPECT_EQ(catchGraph([&] { test::runTask(sender.send(sendMail, token(), "QQ==")); }), caught("send_outcome_unknown"));

    const auto requests = graph.requests();
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0].verb, "POST");
    EXPECT_EQ(requests[0].header("content-type"), "text/plain");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + token().toLatin1());
    EXPECT_EQ(requests[0].body, "U3ViamVjdDogaGkNCg0KeA==");
    // Only one message is recorded, because the three later sends were answered by scripted
    // replies.
    EXPECT_EQ(graph.mailbox().sentMime(), QList<QByteArray>{"Subject: hi\r\n\r\nx"});
}

} // namespace
} // namespace veltrano::graph
