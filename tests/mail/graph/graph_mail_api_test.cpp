/*
 * Drives GraphMailApi against the in-process fake Graph server from GraphFixture. Each test checks
 * both the parsed results and the exact request targets the fake recorded. SetUp seeds an inbox
 * whose id contains reserved characters, two well-known aliases, a folder with three children and
 * three inbox messages. Paging uses the nextLink the fake returns, in either link form, and the
 * API refuses links that lead into other listings or hosts. The tests also check response
 * validation, identity fallback, page-size limits and the single 429 retry timed on the test
 * clock. Caller mistakes are rejected before any request is sent.
 */
#include "mail/graph/graph_mail_api.h"
#include "mail/graph/io_graph_transports.h"

#include "graph_test_support.h"
#include "support/qt_printers.h"

#include <QCoreApplication>
#include <QTimeZone>

namespace veltrano::graph {
namespace {

using namespace std::chrono_literals;
using namespace test_support;
using Reply = test::HttpsFake::Reply;
using LinkForm = test::GraphFakeMailbox::LinkForm;

const QString inboxId = QStringLiteral("AAMk/in?box#=");
// This is inboxId encoded as a single path segment: '/', '?' and '#' are escaped and '=' is left
// as is.
const QString inboxPath = QStringLiteral("AAMk%2Fin%3Fbox%23=");
// This is the form-encoded $select sent on a first folder page. Follow-up pages carry only the
// fake's $top and $skip.
const QByteArray folderFields = "%24select=id%2CdisplayName%2CparentFolderId%2CunreadItemCount%2CchildFolderCount%2CtotalItemCount";
const QByteArray messageQuery =
    "%24orderby=receivedDateTime+desc&%24select=id%2Csubject%2Cfrom%2CreceivedDateTime%2CisRead%2Cflag%2ChasAttachments%2CbodyPreview";

// Message times are one minute apart in UTC, so newest-first order is m2, m1, m0.
QDateTime received(int minute) { return QDateTime(QDate(2024, 5, 1), QTime(9, minute), QTimeZone::utc()); }

class GraphMailApiTest : public GraphFixture {
protected:
    void SetUp() override
    {
        GraphFixture::SetUp();
        auto &mailbox = graph.mailbox();
        // The second argument registers a well-known alias for the folder. "projects" has no alias
        // and is the parent of p1 to p3.
        mailbox.addFolder({inboxId, "Inbox"}, "inbox");
        mailbox.addFolder({"sent", "Sent Items"}, "sentitems");
        mailbox.addFolder({"projects", "Projects"});
        for (const char *child : {"p1", "p2", "p3"})
            mailbox.addFolder({child, QStringLiteral("Project ") + child, "projects"});
        // m0 has an empty sender name, i == 1 marks m1 as read and i == 2 sets the following flag
        // for m2. This leaves two of the three messages unread.
        for (int i = 0; i < 3; ++i)
            mailbox.addMessage({QStringLiteral("m%1").arg(i), inboxId, QStringLiteral("Subject %1").arg(i),
                                i ? QStringLiteral("Ann") : QString(), "ann@example.org", received(i), i == 1, i == 2,
                                "Subject: x\r\n\r\nbody"});
    }

    // Collects the recorded request targets in the order they were sent, so each call's exact path
    // and query can be asserted.
    QList<QByteArray> targets() const
    {
        QList<QByteArray> all;
        for (const auto &request : graph.requests())
            all.append(request.target);
        return all;
    }

    // Generous waits: the in-process fake encrypts a 25 MiB answer on the
    // test's own thread, which holds up the client's event loop meanwhile.
    GraphMailApi api{std::make_shared<IoGraphHttpTransport>(clock, 10s), clock};
};

TEST_F(GraphMailApiTest, ReadsFolderPagesInBothLinkForms)
{
    // With two entries per page, the three top-level folders (Inbox, Sent Items and Projects)
    // split into pages of 2 and 1.
    graph.mailbox().pageLimit = 2;
    const auto first = test::runTask(api.folders(token()));
    ASSERT_EQ(first.items.size(), 2);
    // The three counts are 2, 0 and 3: the inbox holds 3 messages, of which m1 is read and 2 are
    // unread, and it has no children. Projects, by contrast, shows 0, 3 and 0.
    EXPECT_EQ(first.items[0], (GraphFolder{inboxId, "Inbox", 2, 0, 3}));
    ASSERT_TRUE(first.nextPage);
    // The next page is passed back as-is. The fake's link asks for $top=2&$skip=2, so the last
    // folder comes back with no further link.
    const auto second = test::runTask(api.folders(token(), first.nextPage));
    ASSERT_EQ(second.items.size(), 1);
    EXPECT_EQ(second.items[0], (GraphFolder{"projects", "Projects", 0, 3, 0}));
    EXPECT_FALSE(second.nextPage);

    // From here the fake writes next links as mailFolders('id'), and the API must accept that form
    // for the same folder.
    graph.mailbox().linkForm = LinkForm::Parenthesised;
    const auto children = test::runTask(api.childFolders(token(), "projects"));
    ASSERT_TRUE(children.nextPage);
    // p1 and p2 fill the first child page, so p3 alone is on the second.
    EXPECT_EQ(test::runTask(api.childFolders(token(), "projects", children.nextPage)).items.value(0).id, "p3");

    // First pages ask for $top=100 and the field list. Followed links are sent exactly as the fake
    // wrote them.
    EXPECT_EQ(targets(), (QList<QByteArray>{
                             "/v1.0/me/mailFolders?%24top=100&" + folderFields,
                             "/v1.0/me/mailFolders?%24top=2&%24skip=2",
                             "/v1.0/me/mailFolders/projects/childFolders?%24top=100&" + folderFields,
                             "/v1.0/me/mailFolders('projects')/childFolders?%24top=2&%24skip=2",
                         }));
}

TEST_F(GraphMailApiTest, ReadsOneFolderAndWellKnownIds)
{
    EXPECT_EQ(test::runTask(api.folder(token(), inboxId)), (GraphFolder{inboxId, "Inbox", 2, 0, 3}));
    // A well-known alias is resolved by fetching the folder with only $select=id.
    EXPECT_EQ(test::runTask(api.wellKnownFolderId(token(), "sentitems")), "sent");
    // "archive" is a valid alias that the fake has not registered, so its 404 surfaces as http_404
    // with the status.
    EXPECT_EQ(catchGraph([&] { test::runTask(api.wellKnownFolderId(token(), "archive")); }), caught("http_404", 404));
    // Alias matching is case-sensitive, so "Inbox" is refused locally. No request is sent for it,
    // which is why only three targets appear below.
    EXPECT_EQ(catchGraph([&] { test::runTask(api.wellKnownFolderId(token(), "Inbox")); }), caught("invalid_folder_alias"));
    EXPECT_EQ(targets(), (QList<QByteArray>{
                             "/v1.0/me/mailFolders/" + inboxPath.toLatin1() + "?" + folderFields,
                             "/v1.0/me/mailFolders/sentitems?%24select=id",
                             "/v1.0/me/mailFolders/archive?%24select=id",
                         }));
}

TEST_F(GraphMailApiTest, PagesMessagesNewestFirst)
{
    graph.mailbox().pageLimit = 2;
    // The arguments are the folder, an optional next page and a page size. Page size 2 against
    // three messages gives pages of 2 and 1.
    const auto first = test::runTask(api.messages(token(), inboxId, std::nullopt, 2));
    ASSERT_EQ(first.items.size(), 2);
    // The newest message comes first. m2 has sender name "Ann", is unread and has its second flag
    // set.
    EXPECT_EQ(first.items[0], (GraphMessageSummary{"m2", inboxId, "Subject 2", "ann@example.org", "Ann", received(2),
                                                   false, true}));
    EXPECT_EQ(first.items[1].isRead, true);
    const auto second = test::runTask(api.messages(token(), inboxId, first.nextPage, 2));
    ASSERT_EQ(second.items.size(), 1);
    // m0 was seeded with an empty name, and it comes back as an empty string.
    EXPECT_EQ(second.items[0].fromName, "");
    EXPECT_FALSE(second.nextPage);

    // Asked for by its alias, the inbox pages on under its own id.
    graph.mailbox().linkForm = LinkForm::Parenthesised;
    const auto aliased = test::runTask(api.messages(token(), "inbox", std::nullopt, 1));
    ASSERT_TRUE(aliased.nextPage);
    // With page size 1, the second page skips m2 and yields m1.
    EXPECT_EQ(test::runTask(api.messages(token(), "inbox", aliased.nextPage, 1)).items.value(0).id, "m1");

    // The alias first page uses the literal alias in its path. The followed link names the inbox
    // id in the parenthesised form.
    EXPECT_EQ(targets(), (QList<QByteArray>{
                             "/v1.0/me/mailFolders/" + inboxPath.toLatin1() + "/messages?%24top=2&" + messageQuery,
                             "/v1.0/me/mailFolders/" + inboxPath.toLatin1() + "/messages?%24top=2&%24skip=2",
                             "/v1.0/me/mailFolders/inbox/messages?%24top=1&" + messageQuery,
                             "/v1.0/me/mailFolders('" + inboxPath.toLatin1() + "')/messages?%24top=1&%24skip=1",
                         }));
}

TEST_F(GraphMailApiTest, RefusesNextLinksIntoOtherListings)
{
    // Builds an empty listing page whose nextLink points at the fake's own origin plus the given
    // path, so only the path decides acceptance.
    const auto pageLinkingTo = [&](const QByteArray &link) {
        return Reply::json(200, R"({"value":[],"@odata.nextLink":")" + graph.origin().toLatin1() + link + "\"}");
    };
    // Listing "projects" but being linked into folder 'other' is refused as invalid_next_page.
    graph.scriptNext(pageLinkingTo("/v1.0/me/mailFolders('other')/messages?%24skip=1"));
    EXPECT_EQ(catchGraph([&] { test::runTask(api.messages(token(), "projects", std::nullopt, 10)); }),
              caught("invalid_next_page"));
    graph.scriptNext(pageLinkingTo("/v1.0/me/mailFolders('other')/messages?%24skip=1"));
    // For the alias "inbox", the same link is accepted: the API does not refuse a next link into
    // another folder's messages for an alias listing.
    EXPECT_TRUE(test::runTask(api.messages(token(), "inbox", std::nullopt, 10)).nextPage);
    graph.scriptNext(pageLinkingTo("/v1.0/me/mailFolders/p1/childFolders"));
    // Child-folder listings are tied to their parent: a listing of p2 refuses a link into p1's
    // children.
    EXPECT_EQ(catchGraph([&] { test::runTask(api.childFolders(token(), "p2")); }), caught("invalid_next_page"));
    graph.scriptNext(Reply::json(200, R"({"value":[],"@odata.nextLink":"https://elsewhere.example/v1.0/me/mailFolders"})"));
    // A next link on another host fails the address rule instead of the listing check.
    EXPECT_EQ(catchGraph([&] { test::runTask(api.folders(token())); }), caught("invalid_graph_url"));
    // All four requests were sent, because the refusals above happen only after each answer
    // arrives.
    ASSERT_EQ(graph.requests().size(), 4);

    // A caller's next page passes the same rule before anything is sent.
    const QUrl foreign = graph.url("/v1.0/me/mailFolders/p1/messages");
    EXPECT_EQ(catchGraph([&] { test::runTask(api.messages(token(), "p2", foreign, 10)); }), caught("invalid_next_page"));
    EXPECT_EQ(catchGraph([&] { test::runTask(api.messages(token(), "p2", QUrl("https://elsewhere.example/x"), 10)); }),
              caught("invalid_graph_url"));
    // Page sizes must be between 1 and 100; both 0 and 101 are refused.
    EXPECT_EQ(catchGraph([&] { test::runTask(api.messages(token(), "p2", std::nullopt, 0)); }), caught("invalid_page_size"));
    EXPECT_EQ(catchGraph([&] { test::runTask(api.messages(token(), "p2", std::nullopt, 101)); }), caught("invalid_page_size"));
    EXPECT_EQ(catchGraph([&] { test::runTask(api.childFolders(token(), "")); }), caught("invalid_id"));
    EXPECT_EQ(catchGraph([&] { test::runTask(api.mime(token(), "a\nb")); }), caught("invalid_id"));
    EXPECT_EQ(graph.requests().size(), 4);
}

TEST_F(GraphMailApiTest, ChecksPageSizesAndCounts)
{
    // Builds a folder page with the given number of entries, with the unread count inserted as raw
    // JSON text so malformed numbers can be tested.
    const auto folderPage = [](int entries, const QByteArray &unread) {
        QByteArray body = R"({"value":[)";
        for (int i = 0; i < entries; ++i)
            body += (i ? "," : "") + QByteArray(R"({"id":"f)") + QByteArray::number(i)
                + R"(","displayName":"F","unreadItemCount":)" + unread + R"(,"childFolderCount":0,"totalItemCount":0})";
        return Reply::json(200, body + "]}");
    };
    graph.scriptNext(folderPage(1000, "0"));
    // One page may hold up to 1000 entries; at 1001 the whole answer is refused.
    EXPECT_EQ(test::runTask(api.folders(token())).items.size(), 1000);
    graph.scriptNext(folderPage(1001, "0"));
    EXPECT_EQ(catchGraph([&] { test::runTask(api.folders(token())); }), caught("invalid_response"));
    // Counts must be non-negative integers, so a fraction or a negative number makes the answer
    // invalid.
    for (const QByteArray &unread : {QByteArray("2.5"), QByteArray("-1")}) {
        graph.scriptNext(folderPage(1, unread));
        EXPECT_EQ(catchGraph([&] { test::runTask(api.folders(token())); }), caught("invalid_response")) << unread.toStdString();
    }
    // Even 0.0, which is integral, is refused when written with a decimal point.
    graph.scriptNext(Reply::json(200, R"({"id":"f","displayName":"F","unreadItemCount":1,"childFolderCount":0.0,"totalItemCount":1})"));
    EXPECT_EQ(catchGraph([&] { test::runTask(api.folder(token(), "f")); }), caught("invalid_response"));
    // An alias lookup answered with an empty id is an invalid response, not a resolved folder.
    graph.scriptNext(Reply::json(200, R"({"id":""})"));
    EXPECT_EQ(catchGraph([&] { test::runTask(api.wellKnownFolderId(token(), "drafts")); }), caught("invalid_response"));
}

TEST_F(GraphMailApiTest, IdentityFallsBackToTheTrimmedPrincipalName)
{
    // A blank "mail" falls back to userPrincipalName, trimmed of surrounding spaces and tabs.
    graph.mailbox().identityJson = R"({"mail":"  ","userPrincipalName":" upn@example.org\t","displayName":"Ann"})";
    EXPECT_EQ(test::runTask(api.identity(token())).address, "upn@example.org");
    graph.mailbox().identityJson = R"({"mail":null,"userPrincipalName":"no-at-sign"})";
    EXPECT_EQ(catchGraph([&] { test::runTask(api.identity(token())); }), caught("invalid_identity"));
    graph.mailbox().identityJson = "not json";
    EXPECT_EQ(catchGraph([&] { test::runTask(api.identity(token())); }), caught("invalid_identity"));
    // The fake now accepts only a different token, so the request is refused and surfaces as
    // http_401 with its status.
    graph.mailbox().accessToken = QStringLiteral("another-token");
    EXPECT_EQ(catchGraph([&] { test::runTask(api.identity(token() + "x")); }), caught("http_401", 401));
    // The first recorded request shows the identity query's form-encoded field list.
    EXPECT_EQ(targets().value(0), "/v1.0/me?%24select=mail%2CuserPrincipalName%2CdisplayName");
}

TEST_F(GraphMailApiTest, WaitsOnceForAShortThrottle)
{
    // Retry-After 15: one wait of exactly 15 s on the clock, then the same GET again.
    graph.scriptNext(test::GraphFake::throttled("15"));
    // The task starts at once. The wait is registered with the test clock instead of real time, so
    // it can be stepped exactly.
    auto task = api.identity(token());
    ASSERT_TRUE(test::waitUntil([&] { return clock.pendingSleepers() == 1; }));
    clock.advance(14'999ms);
    EXPECT_EQ(clock.dueSleepers(), 0) << "the retry would go before 15 s";
    // Draining posted events gives an early retry the chance to run. The single recorded request
    // proves none did.
    EXPECT_TRUE(test::drainPostedEvents());
    EXPECT_EQ(graph.requests().size(), 1);
    clock.advance(1ms);
    EXPECT_EQ(clock.dueSleepers(), 1);
    EXPECT_EQ(test::runTask(std::move(task)).address, "ann@example.org");
    ASSERT_EQ(graph.requests().size(), 2);
    // The retry repeats the first GET's target exactly.
    EXPECT_EQ(graph.requests()[1].target, graph.requests()[0].target);

    // A second 429 after the wait is the answer.
    graph.scriptNext(test::GraphFake::throttled("1"));
    graph.scriptNext(test::GraphFake::throttled("1"));
    // Two 429s are queued. Only the first is waited out; the second is returned as the result.
    auto twice = api.folders(token());
    ASSERT_TRUE(test::waitUntil([&] { return clock.pendingSleepers() == 1; }));
    clock.advance(1s);
    EXPECT_EQ(catchGraph([&] { test::runTask(std::move(twice)); }), caught("http_429", 429));
    // Four requests in total: the two identity requests plus the two folder requests, with no
    // third attempt.
    EXPECT_EQ(graph.requests().size(), 4);
}

TEST_F(GraphMailApiTest, LongOrMissingThrottleDelaysFailAtOnce)
{
    // A delay over 15 seconds, a missing or non-numeric Retry-After, or a 503 all fail on the
    // first answer without registering a sleeper.
    const struct {
        Reply reply;
        Caught failure;
    } cases[] = {
        {test::GraphFake::throttled("16"), caught("http_429", 429)},
        {test::GraphFake::throttledWithoutDelay(), caught("http_429", 429)},
        {test::GraphFake::throttled("soon"), caught("http_429", 429)},
        {test::GraphFake::unavailable(), caught("http_503", 503)},
    };
    for (const auto &c : cases) {
        graph.scriptNext(c.reply);
        EXPECT_EQ(catchGraph([&] { test::runTask(api.mime(token(), "m1")); }), c.failure);
        EXPECT_EQ(clock.pendingSleepers(), 0);
    }
    // Each of the four cases sent exactly one request.
    EXPECT_EQ(graph.requests().size(), 4);
}

TEST_F(GraphMailApiTest, MimeIsReturnedUndecodedUpToItsLimit)
{
    QByteArray mime = "Subject: big\r\n\r\n";
    mime += QByteArray(GraphMailApi::mimeBytes - mime.size(), 'x');
    graph.mailbox().addMessage({"big", inboxId, "big", "", "", received(9), false, false, mime});
    // This message is one byte over the limit.
    graph.mailbox().addMessage({"bigger", inboxId, "bigger", "", "", received(9), false, false, mime + "x"});
    // The limit is the point here, not the stall deadline: the fake encrypts
    // each 25 MiB answer on this thread while the client waits, which on a
    // loaded machine takes tens of seconds.
    GraphMailApi patient{std::make_shared<IoGraphHttpTransport>(clock, 2min), clock};
    EXPECT_EQ(test::runTask(patient.mime(token(), "big"), 2min).size(), 26'214'400);
    // Exceeding the limit by one byte fails with response_too_large instead of returning a
    // truncated body.
    EXPECT_EQ(catchGraph([&] { test::runTask(patient.mime(token(), "bigger"), 2min); }), caught("response_too_large"));
    EXPECT_EQ(test::runTask(api.mime(token(), "m0")), "Subject: x\r\n\r\nbody");
    // The third request shows that MIME is fetched from messages/{id}/$value, outside any folder
    // path.
    EXPECT_EQ(targets().value(2), "/v1.0/me/messages/m0/$value");
}

} // namespace
} // namespace veltrano::graph
