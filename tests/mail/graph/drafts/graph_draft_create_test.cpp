/*
 * Tests draft creation on Graph: GraphDraftApi::createMime checks the MIME text and the folder id,
 * then IoGraphDraftCreateTransport POSTs the text as base64 to the DraftFolderFake, which answers
 * every POST with its createReply. Bad input fails before any request is sent. A 201 without a
 * usable id, or a lost connection, fails as draft_outcome_unknown, since a message may have been
 * created; a plain refusal keeps its HTTP status in the code. Other tests call the transport
 * directly to check its per-read wait, its total deadline, and the URLs and tokens it refuses
 * before sending.
 */
#include "mail/graph/graph_draft_api.h"
#include "mail/graph/io_graph_draft_create_transport.h"
#include "mail/graph/io_graph_transports.h"

#include "../graph_test_support.h"
#include "draft_folder_fake.h"
#include "support/qt_printers.h"

#include <QElapsedTimer>

namespace veltrano::graph {
namespace {

using namespace std::chrono_literals;
using namespace test_support;
using Reply = test::HttpsFake::Reply;

class GraphDraftCreateTest : public GraphFixture {
protected:
    // Runs createMime and returns the Graph failure it throws as a Caught.
    Caught createFailure(const QString &mime, std::optional<QString> folder = std::nullopt)
    {
        return catchGraph([&] { test::runTask(api.createMime(token(), mime, folder)); });
    }

    // Its constructor installs the responder on the fake's HTTPS server, so every POST in these
    // tests gets createReply, which by default is 201 with the id "created-1".
    DraftFolderFake folder{graph};
    // Kept as a member so a test can call create directly, without going through the API's input
    // checks.
    std::shared_ptr<IoGraphDraftCreateTransport> transport = std::make_shared<IoGraphDraftCreateTransport>(2s);
    GraphDraftApi api{transport, std::make_shared<IoGraphHttpTransport>(clock, 2s)};
};

TEST_F(GraphDraftCreateTest, PostsBase64MimeToTheDraftsOrToOneFolderSegment)
{
    // The é makes the byte check meaningful: the base64-decoded body must equal the UTF-8 bytes,
    // where é takes two bytes.
    const QString mime = QStringLiteral("Subject: caf\u00e9\r\n\r\nbody\r\n");
    EXPECT_EQ(test::runTask(api.createMime(token(), mime)), "created-1");
    // A folder id containing / and ? is percent-encoded into a single path segment, as the second
    // target shows.
    EXPECT_EQ(test::runTask(api.createMime(token(), mime, QStringLiteral("a/b?c"))), "created-1");

    const auto requests = graph.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].verb, "POST");
    EXPECT_EQ(requests[0].target, "/v1.0/me/messages");
    EXPECT_EQ(requests[1].target, "/v1.0/me/mailFolders/a%2Fb%3Fc/messages");
    EXPECT_EQ(QByteArray::fromBase64(requests[0].body), mime.toUtf8());
    EXPECT_EQ(requests[0].header("content-type"), "text/plain");
    EXPECT_EQ(requests[0].header("prefer"), R"(IdType="ImmutableId")");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + token().toLatin1());
}

TEST_F(GraphDraftCreateTest, RefusesBadInputBeforeAnyRequest)
{
    // 3'145'729 characters is one past 3'145'728 (3 MiB), the largest text accepted at the end of
    // this test.
    EXPECT_EQ(createFailure(QString()), caught("invalid_draft_mime"));
    EXPECT_EQ(createFailure(QString(3'145'729, QLatin1Char('x'))), caught("invalid_draft_mime"));
    // An empty folder id, or one containing a newline, is refused as invalid_id; an omitted folder
    // is accepted and posts to /v1.0/me/messages.
    EXPECT_EQ(createFailure(QStringLiteral("x"), QString()), caught("invalid_id"));
    EXPECT_EQ(createFailure(QStringLiteral("x"), QStringLiteral("a\nb")), caught("invalid_id"));
    EXPECT_TRUE(graph.requests().isEmpty());
    // The largest MIME text is sent.
    EXPECT_EQ(test::runTask(api.createMime(token(), QString(3'145'728, QLatin1Char('x')))), "created-1");
}

TEST_F(GraphDraftCreateTest, AnswersThatMayHideACreatedMessageAreOutcomeUnknown)
{
    // An id of 8193 characters, treated like the other unusable 201 answers.
    const QByteArray longId = "{\"id\":\"" + QByteArray(8193, 'i') + "\"}";
    const struct {
        Reply reply;
        Caught expected;
    } cases[] = {
        {Reply::json(201, longId), caught("draft_outcome_unknown")},
        {Reply::json(201, R"({"id":"a\nb"})"), caught("draft_outcome_unknown")},
        {Reply::json(201, R"({"id":""})"), caught("draft_outcome_unknown")},
        {Reply::json(201, R"(["x"])"), caught("draft_outcome_unknown")},
        {Reply::json(201, "{\"id\":\"\xff\"}"), caught("draft_outcome_unknown")},
        {Reply::json(201, R"({"id":"x"})" + QByteArray(262'145 - 10, ' ')), caught("draft_outcome_unknown")},
        {test::GraphFake::lost(), caught("draft_outcome_unknown")},
        {Reply(200).body(R"({"id":"x"})"), caught("http_200", 200)},
        {Reply::json(400, "{}"), caught("http_400", 400)},
        {Reply::redirect(302, "https://elsewhere.example/"), caught("http_302", 302)},
    };
    // The 201 cases and the lost connection may hide a created draft, so they give
    // draft_outcome_unknown; 200, 400 and the redirect keep their status. The padded body is 10
    // bytes of JSON plus 262'135 spaces, 262'145 bytes in all.
    for (const auto &c : cases) {
        folder.createReply = c.reply;
        EXPECT_EQ(createFailure(QStringLiteral("Subject: x\r\n\r\n")), c.expected) << c.expected.code.toStdString();
    }
    // Exactly the byte limit is still read.
    folder.createReply = Reply::json(201, R"({"id":"x"})" + QByteArray(262'144 - 10, ' '));
    // 10 bytes of JSON plus 262'134 spaces make 262'144 bytes, one fewer than the refused body
    // above, and the id is still read.
    EXPECT_EQ(test::runTask(api.createMime(token(), QStringLiteral("m"))), "x");
}

TEST_F(GraphDraftCreateTest, AnUploadOutlastsTheHeadWaitWhileItLeaves)
{
    // 3 MiB of MIME (4 MiB of base64) against a 1 s wait: at 64 KiB per
    // 25 ms the fake takes well over a second, never pausing long. A fake
    // that reads nothing stalls an upload too large for the buffers on the
    // way.
    const QString mime = QString(3 * 1024 * 1024, QLatin1Char('x'));
    // A 1 s wait, which the upload below must outlast without failing.
    IoGraphDraftCreateTransport quick(1s);
    const QUrl drafts(graph.origin() + QStringLiteral("/v1.0/me/messages"));
    QElapsedTimer elapsed;
    elapsed.start();
    // 4 MiB of base64 read 64 KiB at a time takes 64 reads, at 25 ms each about 1.6 s: longer than
    // the wait, with no single pause near it.
    graph.https().readRequestsAt(64 * 1024, 25ms);
    const GraphHttpResponse created = test::runTask(quick.create(drafts, token(), mime.toLatin1().toBase64()), 60s);
    EXPECT_EQ(created.status, 201);
    EXPECT_GT(elapsed.elapsed(), 1000) << "the fake read faster than planned";

    // Now the fake reads nothing, so a 16 MiB body stalls; the create must fail as
    // draft_outcome_unknown, and not before the 1 s wait has passed.
    graph.https().readRequestsAt(0, 25ms);
    elapsed.restart();
    EXPECT_EQ(catchGraph([&] { test::runTask(quick.create(drafts, token(), QByteArray(16 * 1024 * 1024, 'x')), 60s); }),
              caught("draft_outcome_unknown"));
    EXPECT_GE(elapsed.elapsed(), 1000);
}

TEST_F(GraphDraftCreateTest, ATricklingAnswerIsCutOffAtTheTotalDeadline)
{
    // One byte every 100 ms keeps every chunk inside a 300 ms wait; the answer
    // would take 22 s, the total allows about 900 ms.
    folder.createReply = Reply::json(201, R"({"id":"slowly-created"})" + QByteArray(200, ' ')).inChunks(1, 100ms);
    // Each byte arrives within the 300 ms wait, so only the total deadline can end the read, well
    // before the full answer.
    IoGraphDraftCreateTransport quick(300ms);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(catchGraph([&] {
                  test::runTask(quick.create(QUrl(graph.origin() + QStringLiteral("/v1.0/me/messages")), token(), "eA=="));
              }),
              caught("draft_outcome_unknown"));
    // Far below the 22 s the whole answer would take, so the read was cut off by the total
    // deadline.
    EXPECT_LT(elapsed.elapsed(), 12'000);
}

TEST_F(GraphDraftCreateTest, TransportRefusesOtherAddressesAndUnsafeTokens)
{
    const QString origin = graph.origin();
    const struct {
        QString uri;
        QString token;
    } cases[] = {
        {origin + "/v1.0/me/sendMail", token()},
        {origin + "/v1.0/me/mailFolders/messages", token()},
        {origin + "/v1.0/me/mailFolders//messages", token()},
        {origin + "/v1.0/me/messages/x", token()},
        {origin + "/v1.0/me/messages#f", token()},
        {QStringLiteral("http://localhost:%1/v1.0/me/messages").arg(graph.port()), token()},
        {QStringLiteral("https://u@localhost:%1/v1.0/me/messages").arg(graph.port()), token()},
        {QStringLiteral("https://elsewhere.example/v1.0/me/messages"), token()},
        {origin + "/v1.0/me/messages", QString()},
        {origin + "/v1.0/me/messages", QString(16'385, QLatin1Char('t'))},
        {origin + "/v1.0/me/messages", token() + "\r\nx-injected: 1"},
    };
    // Each case is a path other than the drafts endpoint, an empty or extra segment, a fragment,
    // plain http, user info, another host, or an empty, 16'385-character or header-injecting
    // token; all are refused as invalid_graph_request.
    for (const auto &c : cases)
        EXPECT_EQ(catchGraph([&] { test::runTask(transport->create(QUrl(c.uri), c.token, "eA==")); }),
                  caught("invalid_graph_request"))
            << c.uri.toStdString();
    // No case reached the server.
    EXPECT_TRUE(graph.requests().isEmpty());
}

} // namespace
} // namespace veltrano::graph
