/*
 * Exercises GraphMailMutations and GraphMailSender against the fake Graph server. Each change must
 * send one request with the expected verb, path and compact JSON body. Each request also carries
 * the bearer token and the Prefer header for immutable ids, and a JSON content type only when it
 * has a body. The fake mailbox must then reflect the change. Each change accepts exactly one
 * success status. Other statuses, a 401 or a 429 surface as errors without a repeat, while lost or
 * oversized answers become outcome-unknown. Bad ids, names and tokens are refused before sending,
 * and sendMime is limited to 15,728,640 UTF-8 bytes of MIME.
 */
#include "mail/graph/graph_mail_mutations.h"
#include "mail/graph/graph_mail_sender.h"
#include "mail/graph/io_graph_transports.h"

#include "graph_test_support.h"
#include "support/qt_printers.h"

#include <QTimeZone>

#include <functional>

namespace veltrano::graph {
namespace {

using namespace std::chrono_literals;
using namespace test_support;
using Reply = test::HttpsFake::Reply;

const QString messageId = QStringLiteral("AAMk/msg?1#");
// This is messageId encoded as one segment: '/', '?' and '#' are escaped.
const QByteArray messagePath = "/v1.0/me/messages/AAMk%2Fmsg%3F1%23";

class GraphMutationsTest : public GraphFixture {
protected:
    void SetUp() override
    {
        GraphFixture::SetUp();
        auto &mailbox = graph.mailbox();
        mailbox.addFolder({"inbox-id", "Inbox"}, "inbox");
        mailbox.addFolder({"archive/1", "Archive"}, "archive");
        mailbox.addFolder({"old", "Old"});
        mailbox.addMessage({messageId, "inbox-id", "s", "Ann", "ann@example.org",
                            QDateTime(QDate(2024, 5, 1), QTime(9, 0), QTimeZone::utc()), false, false, "Subject: s\r\n\r\nx"});
        mailbox.addMessage({"doomed", "inbox-id", "d", "", "", QDateTime(QDate(2024, 5, 1), QTime(8, 0), QTimeZone::utc()),
                            true, false, "Subject: d\r\n\r\nx"});
    }

    // Mutation requests get a 2-second transport deadline.
    GraphMailMutations mutations{std::make_shared<IoGraphMutationTransport>(2s)};
    // Sending 20 MiB of base64 to the fake takes a while under the sanitizers.
    GraphMailSender sender{std::make_shared<IoGraphSendTransport>(30s)};
};

TEST_F(GraphMutationsTest, EachChangeIsOneRequestWithItsVerbPathAndCompactBody)
{
    // move returns the id found in the answer. With immutable ids the fake keeps the old id.
    EXPECT_EQ(test::runTask(mutations.move(token(), messageId, "archive/1")), messageId) << "an immutable id stays";
    test::runTask(mutations.setRead(token(), messageId, false));
    test::runTask(mutations.setRead(token(), messageId, true));
    test::runTask(mutations.setFlagged(token(), messageId, true));
    test::runTask(mutations.setFlagged(token(), messageId, false));
    test::runTask(mutations.permanentDelete(token(), "doomed"));
    // The name is trimmed of surrounding whitespace, including the no-break space, and its quotes
    // are escaped in the JSON body.
    test::runTask(mutations.createFolder(token(), "  Projects \"2024\"\u00a0"));
    // A leading tab and a trailing space are trimmed, and 'é' is sent as its UTF-8 bytes.
    test::runTask(mutations.renameFolder(token(), "archive/1", "\tArchiv\u00e9 "));
    test::runTask(mutations.deleteFolder(token(), "old"));

    const struct {
        QByteArray verb;
        QByteArray target;
        QByteArray body;
    } expected[] = {
        {"POST", messagePath + "/move", R"({"destinationId":"archive/1"})"},
        {"PATCH", messagePath, R"({"isRead":false})"},
        {"PATCH", messagePath, R"({"isRead":true})"},
        {"PATCH", messagePath, R"({"flag":{"flagStatus":"flagged"}})"},
        {"PATCH", messagePath, R"({"flag":{"flagStatus":"notFlagged"}})"},
        {"POST", "/v1.0/me/messages/doomed/permanentDelete", ""},
        {"POST", "/v1.0/me/mailFolders", R"({"displayName":"Projects \"2024\""})"},
        {"PATCH", "/v1.0/me/mailFolders/archive%2F1", "{\"displayName\":\"Archiv\xc3\xa9\"}"},
        {"DELETE", "/v1.0/me/mailFolders/old", ""},
    };
    const auto requests = graph.requests();
    // One request per call, in call order, with no extra lookups or retries.
    ASSERT_EQ(requests.size(), std::size(expected));
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const auto &request = requests[i];
        const auto &want = expected[i];
        EXPECT_EQ(request.verb, want.verb) << i;
        EXPECT_EQ(request.target, want.target) << i;
        EXPECT_EQ(request.body, want.body) << i;
        EXPECT_EQ(request.header("authorization"), "Bearer " + token().toLatin1()) << i;
        EXPECT_EQ(request.header("prefer"), QByteArray(R"(IdType="ImmutableId")")) << i;
        // Only requests with a body carry a content type. Both delete calls send none.
        EXPECT_EQ(request.header("content-type"),
                  want.body.isEmpty() ? std::nullopt : std::optional<QByteArray>("application/json"))
            << i;
    }

    const auto &mailbox = graph.mailbox();
    const auto moved = mailbox.message(messageId);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->folderId, "archive/1");
    // The final setRead(true) and setFlagged(false) are the states that remain.
    EXPECT_TRUE(moved->isRead);
    EXPECT_FALSE(moved->flagged);
    EXPECT_FALSE(mailbox.message("doomed"));
    EXPECT_EQ(mailbox.folder("archive/1")->displayName, QStringLiteral("Archiv\u00e9"));
    EXPECT_FALSE(mailbox.folder("old"));
    // The new folder is appended last, under its trimmed name.
    EXPECT_EQ(mailbox.folders().last().displayName, "Projects \"2024\"");
}

TEST_F(GraphMutationsTest, EachChangeAcceptsExactlyOneStatus)
{
    const std::function<void()> calls[] = {
        [&] { test::runTask(mutations.move(token(), messageId, "archive/1")); },
        [&] { test::runTask(mutations.setRead(token(), messageId, true)); },
        [&] { test::runTask(mutations.permanentDelete(token(), messageId)); },
        [&] { test::runTask(mutations.createFolder(token(), "New")); },
        [&] { test::runTask(mutations.deleteFolder(token(), "old")); },
    };
    // Each reply is a status other than the one the change expects: 201 for move and createFolder,
    // 200 for setRead, and 204 for the two deletes. Even a 2xx answer then fails as http_<status>.
    const Reply wrong[] = {Reply::json(200, R"({"id":"x"})"), Reply(204), Reply(200), Reply::json(200, "{}"), Reply(200)};
    const Caught failures[] = {caught("http_200", 200), caught("http_204", 204), caught("http_200", 200),
                               caught("http_200", 200), caught("http_200", 200)};
    for (int i = 0; i < 5; ++i) {
        graph.scriptNext(wrong[i]);
        EXPECT_EQ(catchGraph(calls[i]), failures[i]) << i;
    }
    graph.scriptNext(test::GraphFake::unauthorized());
    EXPECT_EQ(catchGraph(calls[1]), caught("http_401", 401));
    graph.scriptNext(test::GraphFake::throttled("1"));
    // A 429 on a change is reported at once, with no wait and no repeat.
    EXPECT_EQ(catchGraph(calls[1]), caught("http_429", 429)) << "changes are never repeated";
    // Seven requests in total: one for each of the five wrong-status calls, plus the 401 and the
    // 429.
    EXPECT_EQ(graph.requests().size(), 7);
}

TEST_F(GraphMutationsTest, MoveNeedsAnIdInItsAnswer)
{
    // A move answer needs a JSON object with a non-empty id free of NUL. A missing id, an empty
    // id, an array, an embedded NUL and invalid UTF-8 are all refused.
    for (const QByteArray &body : {QByteArray(R"({"subject":"s"})"), QByteArray(R"({"id":""})"), QByteArray("[]"),
                                  QByteArray(R"({"id":"a\u0000b"})"), QByteArray("\xff")}) {
        graph.scriptNext(Reply::json(201, body));
        EXPECT_EQ(catchGraph([&] { test::runTask(mutations.move(token(), messageId, "archive/1")); }),
                  caught("invalid_move_response"))
            << body.toStdString();
    }
    // Without the immutable id type the fake, like Graph, gives a moved message a new id.
    graph.scriptNext(Reply::json(201, R"({"id":"AAMk-new","subject":"s"})"));
    EXPECT_EQ(test::runTask(mutations.move(token(), messageId, "archive/1")), "AAMk-new");
    // An answer past 262,144 bytes leaves the outcome unknown.
    graph.scriptNext(Reply::json(201, R"({"id":"x","pad":")" + QByteArray(262'145, 'p') + "\"}"));
    EXPECT_EQ(catchGraph([&] { test::runTask(mutations.move(token(), messageId, "archive/1")); }),
              caught("mutation_outcome_unknown"));
    // A connection lost before an answer also leaves the outcome unknown, and the change is not
    // repeated.
    graph.scriptNext(test::GraphFake::lost());
    EXPECT_EQ(catchGraph([&] { test::runTask(mutations.setFlagged(token(), messageId, true)); }),
              caught("mutation_outcome_unknown"));
    // Eight requests: the five refused answers plus the three after them, so none was repeated.
    EXPECT_EQ(graph.requests().size(), 8);
}

TEST_F(GraphMutationsTest, IdsAndNamesAreCheckedBeforeSending)
{
    // The first check to fail decides the code. For example, an empty folder id is reported before
    // a blank name.
    const struct {
        std::function<void()> call;
        const char *code;
    } cases[] = {
        {[&] { test::runTask(mutations.renameFolder(token(), "", "  ")); }, "invalid_id"},
        {[&] { test::runTask(mutations.renameFolder(token(), "old", "  ")); }, "invalid_folder_name"},
        {[&] { test::runTask(mutations.renameFolder(token(), "old", "a\tb")); }, "invalid_folder_name"},
        {[&] { test::runTask(mutations.createFolder(token(), QString(256, u'n'))); }, "invalid_folder_name"},
        {[&] { test::runTask(mutations.move(token(), "", "a\nb")); }, "invalid_id"},
        {[&] { test::runTask(mutations.move(token(), messageId, "..")); }, "invalid_id"},
        {[&] { test::runTask(mutations.setRead(token(), QString(8193, u'm'), true)); }, "invalid_id"},
        {[&] { test::runTask(mutations.permanentDelete(token(), "\x7f")); }, "invalid_id"},
        {[&] { test::runTask(mutations.deleteFolder(token(), "")); }, "invalid_id"},
        {[&] { test::runTask(mutations.setFlagged(QString(), messageId, true)); }, "invalid_graph_request"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(catchGraph(c.call), caught(c.code));
    // No case above reached the fake.
    EXPECT_TRUE(graph.requests().isEmpty());
    // The 255-character limit applies after trimming, so padding with spaces still passes.
    test::runTask(mutations.createFolder(token(), " " + QString(255, u'n') + " "));
    EXPECT_EQ(graph.requests().size(), 1);
}

TEST_F(GraphMutationsTest, SendsMimeUpToItsLimit)
{
    QString atLimit = QStringLiteral("Subject: big\r\n\r\n");
    // Every padding character is ASCII, so the text is exactly 15,728,640 UTF-8 bytes.
    atLimit += QString(15'728'640 - atLimit.size(), u'x');
    test::runTask(sender.sendMime(token(), atLimit));
    ASSERT_EQ(graph.mailbox().sentMime().size(), 1);
    EXPECT_EQ(graph.mailbox().sentMime()[0], atLimit.toUtf8());

    // One byte more, counted in UTF-8: "é" takes two.
    EXPECT_EQ(catchGraph([&] { test::runTask(sender.sendMime(token(), atLimit + "x")); }), caught("invalid_mime"));
    EXPECT_EQ(catchGraph([&] { test::runTask(sender.sendMime(token(), atLimit.chopped(1) + u'\u00e9')); }),
              caught("invalid_mime"));
    // Empty MIME is refused as well.
    EXPECT_EQ(catchGraph([&] { test::runTask(sender.sendMime(token(), QString())); }), caught("invalid_mime"));
    EXPECT_EQ(graph.requests().size(), 1);

    graph.scriptNext(Reply(200));
    // A send answered with 200 is refused as http_200, so 200 is not the status that sendMail
    // accepts.
    EXPECT_EQ(catchGraph([&] { test::runTask(sender.sendMime(token(), "Subject: s\r\n\r\nx")); }), caught("http_200", 200));
    graph.scriptNext(test::GraphFake::lost());
    EXPECT_EQ(catchGraph([&] { test::runTask(sender.sendMime(token(), "Subject: s\r\n\r\nx")); }),
              caught("send_outcome_unknown"));
    const auto requests = graph.requests();
    ASSERT_EQ(requests.size(), 3) << "a lost send is not repeated";
    EXPECT_EQ(requests[1].target, "/v1.0/me/sendMail");
    // Request 1 is the send answered with 200. Its body is the base64 of the MIME text alone, with
    // no JSON wrapper.
    EXPECT_EQ(requests[1].body, "U3ViamVjdDogcw0KDQp4");
    EXPECT_EQ(requests[1].header("content-type"), "text/plain");
    // Only the first send was recorded by the fake mailbox, because the scripted replies answered
    // the other two.
    EXPECT_EQ(graph.mailbox().sentMime().size(), 1);
}

} // namespace
} // namespace veltrano::graph
