/*
 * Drives GraphMailReader against an in-process Graph fake to pin its folder listing, header paging
 * and whole-message reads. Folder listing walks the tree page by page and depth first. It then
 * asks for each well-known folder alias with a "$select=id" request and caches the resulting roles
 * per account for fifteen minutes. The tests fix the request targets, the bounds on depth, folder
 * count and page count, and the error codes for failed lookups, repeated pages and unusable ids.
 * Reads fetch a message's raw MIME and hand it to a scripted parser that knows only one text.
 */
#include "mail/graph/graph_mail_reader.h"
#include "mail/graph/io_graph_transports.h"
#include "mail/content/formatted_html_body.h"

#include "mail/graph/graph_test_support.h"
#include "scripted_mime_message.h"
#include "support/qt_printers.h"

#include <QTimeZone>

namespace veltrano::graph {
namespace {

using namespace std::chrono_literals;
using namespace test_support;
using Reply = test::HttpsFake::Reply;

// Only this exact body parses, because scriptedMimeParser maps it to m1Mime(). m2's "not MIME"
// body fails as invalid MIME when read.
const QByteArray scriptedMime = "scripted MIME of m1";

// An empty parentId puts the folder at the top level, as the level test relies on for L0.
test::GraphFakeFolder fakeFolder(const QString &id, const QString &name, const QString &parentId = {})
{
    return {id, name, parentId, false};
}

// Receipt times one minute apart on a fixed UTC day. Header pages come back newest first, so m2
// (minute 2) leads the inbox page.
QDateTime received(int minute) { return QDateTime(QDate(2024, 5, 1), QTime(9, minute), QTimeZone::utc()); }

// The parsed form of scriptedMime: HTML only, a To and a Reply-To, a Message-ID, and one named
// attachment of eight bytes. ReadsAWholeMessage expects each of these back in the item.
std::shared_ptr<ScriptedMimeMessage> m1Mime()
{
    auto message = std::make_shared<ScriptedMimeMessage>();
    message->html = QStringLiteral("<p>Lunch on <b>Friday</b>?</p>");
    message->addressHeaders = {{"To", {"bob@example.org"}}, {"Reply-To", {"ann+reply@example.org"}}};
    message->headers = {{"Message-ID", "<m1@example.org>"}};
    message->parts.append(ScriptedPart{"attachment", "menu.pdf", "%PDF-1.7"});
    return message;
}

class GraphMailReaderTest : public GraphFixture {
protected:
    // Inbox, Drafts, Sent Items, Deleted Items, Junk Email, Outbox and
    // Conversation History by their aliases (no archive), and Projects with
    // two child folders between them.
    void addStandardFolders()
    {
        auto &mailbox = graph.mailbox();
        mailbox.addFolder(fakeFolder("inbox-id", "Inbox"), "inbox");
        mailbox.addFolder(fakeFolder("projects", "Projects"));
        mailbox.addFolder(fakeFolder("p1", "Alpha", "projects"));
        mailbox.addFolder(fakeFolder("p2", "Beta", "projects"));
        mailbox.addFolder(fakeFolder("drafts-id", "Drafts"), "drafts");
        mailbox.addFolder(fakeFolder("sent-id", "Sent Items"), "sentitems");
        mailbox.addFolder(fakeFolder("deleted-id", "Deleted Items"), "deleteditems");
        mailbox.addFolder(fakeFolder("junk-id", "Junk Email"), "junkemail");
        mailbox.addFolder(fakeFolder("outbox-id", "Outbox"), "outbox");
        mailbox.addFolder(fakeFolder("history-id", "Conversation History"), "conversationhistory");
    }

    // m0 has no display name and a body the parser does not know. m1 is marked read and starred
    // and has the parseable MIME. m2 has a body the parser rejects.
    void addMessages()
    {
        auto &mailbox = graph.mailbox();
        mailbox.addMessage({"m0", "inbox-id", "No name", "", "nobody@example.org", received(0), false, false, "m0"});
        mailbox.addMessage({"m1", "inbox-id", "Lunch", "Ann", "ann@example.org", received(1), true, true, scriptedMime});
        mailbox.addMessage({"m2", "inbox-id", "Later", "Bo", "bo@example.org", received(2), false, false, "not MIME"});
    }

    QList<QByteArray> targets() const
    {
        QList<QByteArray> all;
        for (const auto &request : graph.requests())
            all.append(request.target);
        return all;
    }

    // Well-known folder lookups ("$select=id") among the requests so far.
    qsizetype lookups() const
    {
        // Each full role lookup is eight requests, one per alias including archive, so these
        // counts move in steps of 8.
        const QList<test::HttpsFake::Request> requests = graph.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const auto &request) { return request.target.endsWith("?%24select=id"); });
    }

    QStringList pathsOf(const QList<MailFolder> &folders) const
    {
        QStringList paths;
        for (const MailFolder &folder : folders)
            paths.append(folder.path());
        return paths;
    }

    QList<MailFolder> listFolders(const QString &account = QStringLiteral("account-1"))
    {
        return test::runTask(reader.folders(token(), account));
    }

    // A page of folder entries, written out, linking on to `next` (a target
    // on the fake) when given.
    Reply folderPage(const QList<QByteArray> &ids, const QByteArray &next = {}) const
    {
        // Builds the JSON by hand so the ids go out exactly as given, escapes included. The next
        // link is prefixed with the fake's origin to form an absolute @odata.nextLink.
        QByteArray body = R"({"value":[)";
        for (qsizetype i = 0; i < ids.size(); ++i)
            body += (i ? "," : "") + QByteArray(R"({"id":")") + ids[i]
                + R"(","displayName":")" + ids[i] + R"(","unreadItemCount":0,"childFolderCount":0,"totalItemCount":0})";
        body += "]";
        if (!next.isEmpty())
            body += R"(,"@odata.nextLink":")" + graph.origin().toLatin1() + next + "\"";
        return Reply::json(200, body + "}");
    }

    // Generous waits: the in-process fake answers on the test's own thread.
    GraphMailReader reader{GraphMailApi(std::make_shared<IoGraphHttpTransport>(clock, 10s), clock), clock,
                           scriptedMimeParser({{scriptedMime, m1Mime()}})};
};

// Expected order: inbox, drafts and sent first. Then the folders with no role or the "system" role
// (outbox and conversationhistory) by display name. Junk and trash come last. Projects itself is
// listed among the top-level names, after its children.
TEST_F(GraphMailReaderTest, ListsTheTreeWithRolesInTheFamiliarOrder)
{
    addStandardFolders();
    addMessages();
    graph.mailbox().pageLimit = 2;
    const QList<MailFolder> folders = listFolders();
    EXPECT_EQ(folders, (QList<MailFolder>{
                           MailFolder("inbox-id", "Inbox", "inbox", true, 2),
                           MailFolder("drafts-id", "Drafts", "drafts", true, 0),
                           MailFolder("sent-id", "Sent Items", "sent", true, 0),
                           MailFolder("p1", "Alpha", "", true, 0),
                           MailFolder("p2", "Beta", "", true, 0),
                           MailFolder("history-id", "Conversation History", "system", true, 0),
                           MailFolder("outbox-id", "Outbox", "system", true, 0),
                           MailFolder("projects", "Projects", "", true, 0),
                           MailFolder("junk-id", "Junk Email", "junk", true, 0),
                           MailFolder("deleted-id", "Deleted Items", "trash", true, 0),
                       }));

    // Depth first: the children of Projects are read before the rest of its
    // page's listing; then every alias in order, a missing archive included.
    const QList<QByteArray> all = targets();
    // Eight top-level folders at two per page make four pages. One childFolders page for Projects
    // and eight alias lookups follow.
    ASSERT_EQ(all.size(), 4 + 1 + 8);
    EXPECT_TRUE(all[0].startsWith("/v1.0/me/mailFolders?%24top=100&"));
    EXPECT_TRUE(all[1].startsWith("/v1.0/me/mailFolders/projects/childFolders?"));
    // The reader asked for 100 per page, but the fake answered two, so the page it links to skips
    // 2.
    EXPECT_EQ(all[2], "/v1.0/me/mailFolders?%24top=2&%24skip=2");
    EXPECT_EQ(all.mid(5), (QList<QByteArray>{
                              "/v1.0/me/mailFolders/inbox?%24select=id",
                              "/v1.0/me/mailFolders/drafts?%24select=id",
                              "/v1.0/me/mailFolders/sentitems?%24select=id",
                              "/v1.0/me/mailFolders/deleteditems?%24select=id",
                              "/v1.0/me/mailFolders/junkemail?%24select=id",
                              "/v1.0/me/mailFolders/archive?%24select=id",
                              "/v1.0/me/mailFolders/outbox?%24select=id",
                              "/v1.0/me/mailFolders/conversationhistory?%24select=id",
                          }));
}

// Within 899 s the cached roles serve account-1 with no lookups, while account-2 makes its own
// eight. At 900 s the entry is stale, and the new lookup finds the archive folder, which is listed
// right after sent.
TEST_F(GraphMailReaderTest, RemembersRolesForFifteenMinutesPerAccount)
{
    addStandardFolders();
    const QList<MailFolder> first = listFolders();
    EXPECT_EQ(lookups(), 8);
    clock.advance(899s);
    EXPECT_EQ(listFolders(), first);
    EXPECT_EQ(lookups(), 8);
    listFolders(QStringLiteral("account-2"));
    EXPECT_EQ(lookups(), 16);

    // 900 s old is stale: the missing archive is looked up again with the rest.
    clock.advance(1s);
    graph.mailbox().addFolder(fakeFolder("archive-id", "Archive"), "archive");
    EXPECT_EQ(listFolders().at(3), MailFolder("archive-id", "Archive", "archive", true, 0));
    EXPECT_EQ(lookups(), 24);

    // A clock set back does not keep the entry fresh for longer.
    clock.setNow(clock.now().addSecs(-3600));
    listFolders();
    EXPECT_EQ(lookups(), 32);
    EXPECT_EQ(reader.roleCache().size(), 2);
}

// No alias resolves to a folder here, so no fresh roles are kept, and the second listing repeats
// all eight lookups: 8 + 8 = 16.
TEST_F(GraphMailReaderTest, LooksUpAgainWhileNoRoleIsKnown)
{
    graph.mailbox().addFolder(fakeFolder("plain", "Plain"));
    EXPECT_EQ(listFolders(), QList<MailFolder>{MailFolder("plain", "Plain", "", true, 0)});
    listFolders();
    EXPECT_EQ(lookups(), 16);
}

TEST_F(GraphMailReaderTest, FailuresLeaveTheRolesAsTheyWere)
{
    addStandardFolders();
    // A failed lookup that is not 404 fails the listing and stores nothing.
    graph.scriptNext(test::GraphFake::unavailable(), "GET", "/v1.0/me/mailFolders/sentitems");
    // The 503 on the sentitems lookup surfaces as http_503 even though the folder walk succeeded.
    EXPECT_EQ(catchGraph([&] { listFolders(); }), caught("http_503", 503));
    EXPECT_EQ(reader.roleCache().size(), 0);
    // A failed walk looks nothing up.
    graph.scriptNext(test::GraphFake::unauthorized(), "GET", "/v1.0/me/mailFolders");
    const qsizetype before = graph.requests().size();
    EXPECT_EQ(catchGraph([&] { listFolders(); }), caught("http_401", 401));
    // Only the failing first page was requested; no alias lookup followed it.
    EXPECT_EQ(graph.requests().size(), before + 1);
    // A clean listing afterwards resolves sent again (third in order) and stores the one account.
    EXPECT_EQ(listFolders().at(2).role(), "sent");
    EXPECT_EQ(reader.roleCache().size(), 1);
}

TEST_F(GraphMailReaderTest, ReadsSixteenLevelsBelowTheTopAndNoMore)
{
    auto &mailbox = graph.mailbox();
    // Each level's parent is the level before, so L16 lies sixteen levels below the top-level L0,
    // and all 17 folders are listed.
    for (int level = 0; level <= 16; ++level)
        mailbox.addFolder(fakeFolder(QStringLiteral("L%1").arg(level), QStringLiteral("Level %1").arg(level),
                           level ? QStringLiteral("L%1").arg(level - 1) : QString()));
    EXPECT_EQ(listFolders().size(), 17);

    const qsizetype before = graph.requests().size();
    mailbox.addFolder(fakeFolder("L17", "Level 17", "L16"));
    EXPECT_EQ(catchGraph([&] { listFolders(); }), caught("folder_tree_too_deep"));
    // The top level and 16 child listings; the 17th level is never asked for.
    EXPECT_EQ(graph.requests().size() - before, 17);
}

TEST_F(GraphMailReaderTest, ListsAThousandFoldersAndNoMore)
{
    auto &mailbox = graph.mailbox();
    // 999 plain folders plus Parent make exactly 1000; the child added next is the 1001st.
    for (int i = 0; i < 999; ++i)
        mailbox.addFolder(fakeFolder(QStringLiteral("f%1").arg(i), QStringLiteral("Folder %1").arg(i)));
    mailbox.addFolder(fakeFolder("parent", "Parent"));
    EXPECT_EQ(listFolders().size(), 1000);

    mailbox.addFolder(fakeFolder("child", "Child", "parent"));
    EXPECT_EQ(catchGraph([&] { listFolders(); }), caught("too_many_folders"));
    // The failed second listing does not add to or clear the cache.
    EXPECT_EQ(reader.roleCache().size(), 1); // from the first listing only
}

TEST_F(GraphMailReaderTest, RepeatedFoldersAndPages)
{
    graph.mailbox().pageLimit = 2;
    for (const char *id : {"a", "b", "c"})
        graph.mailbox().addFolder(fakeFolder(id, QString::fromLatin1(id).toUpper()));
    // A first page that links to the second entry on: "b" comes back.
    graph.scriptNext(folderPage({"a", "b"}, "/v1.0/me/mailFolders?%24top=2&%24skip=1"), "GET", "/v1.0/me/mailFolders");
    EXPECT_EQ(pathsOf(listFolders()), (QStringList{"a", "b", "c"}));

    // A page that links back to itself.
    graph.scriptNext(folderPage({"a"}, "/v1.0/me/mailFolders?%24skip=1"));
    // The first page links to skip=1 and the page fetched there links to skip=1 again, so the walk
    // meets a link it has already followed.
    graph.scriptNext(folderPage({"b"}, "/v1.0/me/mailFolders?%24skip=1"));
    EXPECT_EQ(catchGraph([&] { listFolders(); }), caught("repeated_folder_page"));

    // A folder id that could not be sent back.
    graph.scriptNext(folderPage({"a", "b\\u0001"}));
    EXPECT_EQ(catchGraph([&] { listFolders(); }), caught("invalid_id"));
}

// A service that answers every folder page with an empty page and a fresh
// link on: without a bound the walk would never end.
class EndlessFolderPages : public GraphHttpTransport {
public:
    explicit EndlessFolderPages(QString origin) : _origin(std::move(origin)) {}
    // Each response links to skip=N with N growing, so no link repeats and only the page bound can
    // end the walk.
    QCoro::Task<GraphHttpResponse> get(QUrl, QString, qint64) override
    {
        ++calls;
        co_return GraphHttpResponse{200, QStringLiteral(R"({"value":[],"@odata.nextLink":"%1/v1.0/me/mailFolders?%24skip=%2"})")
                                             .arg(_origin)
                                             .arg(calls)
                                             .toUtf8(),
                                 std::nullopt};
    }
    int calls = 0;

private:
    QString _origin;
};

TEST_F(GraphMailReaderTest, StopsAWalkThatNeverEnds)
{
    auto endless = std::make_shared<EndlessFolderPages>(graph.origin());
    GraphMailReader looping(GraphMailApi(endless, clock), clock, scriptedMimeParser({}));
    EXPECT_EQ(catchGraph([&] { test::runTask(looping.folders(token(), "account-1")); }), caught("too_many_folders"));
    // The walk stops after exactly maxFolderPages requests and reports too_many_folders, the same
    // code as the folder count bound.
    EXPECT_EQ(endless->calls, GraphMailReader::maxFolderPages);
}

TEST_F(GraphMailReaderTest, HeaderPagesBecomeItemsWithoutBodies)
{
    addStandardFolders();
    addMessages();
    graph.mailbox().pageLimit = 2;
    const GraphPage<MailItem> first = test::runTask(reader.headers(token(), "inbox-id"));
    ASSERT_EQ(first.items.size(), 2);
    // Only header fields are filled: no body, addresses or attachments, and read and starred stay
    // false for m2.
    MailItem::Fields expected;
    expected.graphId = QStringLiteral("m2");
    expected.folder = QStringLiteral("inbox-id");
    expected.from = QStringLiteral("Bo");
    expected.email = QStringLiteral("bo@example.org");
    expected.subject = QStringLiteral("Later");
    expected.date = received(2);
    EXPECT_EQ(first.items[0].fields(), expected);
    EXPECT_TRUE(first.items[1].read());
    EXPECT_TRUE(first.items[1].starred());
    ASSERT_TRUE(first.nextPage);

    const GraphPage<MailItem> second = test::runTask(reader.headers(token(), "inbox-id", first.nextPage));
    ASSERT_EQ(second.items.size(), 1);
    // With an empty display name the sender's address stands in as from().
    EXPECT_EQ(second.items[0].from(), "nobody@example.org"); // no display name
    EXPECT_FALSE(second.nextPage);

    test::runTask(reader.headers(token(), "deleted-id", std::nullopt, 100));
    // Targets 0 and 1 are the two inbox pages, requested with the default size of 50. Target 2 is
    // the deleted-id page at the largest accepted size, 100.
    EXPECT_TRUE(targets().value(0).startsWith("/v1.0/me/mailFolders/inbox-id/messages?%24top=50&"));
    EXPECT_TRUE(targets().value(2).startsWith("/v1.0/me/mailFolders/deleted-id/messages?%24top=100&"));

    // One over 100 is refused before any request is made.
    EXPECT_EQ(catchGraph([&] { test::runTask(reader.headers(token(), "inbox-id", std::nullopt, 101)); }),
              caught("invalid_page_size"));
    // The id ends in a DEL character (U+007F) after JSON decoding, which fails as invalid_id.
    graph.scriptNext(Reply::json(200, R"({"value":[{"id":"m\u007f","receivedDateTime":"2024-05-01T09:00:00Z"}]})"));
    EXPECT_EQ(catchGraph([&] { test::runTask(reader.headers(token(), "inbox-id")); }), caught("invalid_id"));
}

TEST_F(GraphMailReaderTest, ReadsAWholeMessage)
{
    addStandardFolders();
    addMessages();
    const QList<MailItem> page = test::runTask(reader.headers(token(), "inbox-id")).items;
    ASSERT_EQ(page.size(), 3);
    const MailItem listed = page[1];
    ASSERT_EQ(listed.graphId(), QStringLiteral("m1"));

    const MailItem item = test::runTask(reader.read(token(), listed));
    // A read fetches the raw MIME through the message's $value endpoint, not a folder path.
    EXPECT_EQ(targets().value(1), "/v1.0/me/messages/m1/$value");
    MailItem::Fields expected = listed.fields();
    // The plain body is derived from the HTML, since m1Mime() has no plain text part.
    expected.body = QStringLiteral("Lunch on Friday?");
    expected.formattedBody = content::formattedHtmlBody(QStringLiteral("<p>Lunch on <b>Friday</b>?</p>"));
    expected.bodyLoaded = true;
    expected.toAddresses = QStringList{"bob@example.org"};
    expected.replyToAddresses = QStringList{"ann+reply@example.org"};
    // With no References header, the reference chain is only the message's own Message-ID, which
    // is also what it replies to.
    expected.replyContext = ReplyContext("<m1@example.org>", {"<m1@example.org>"});
    // The size 8 is the byte length of "%PDF-1.7".
    expected.attachments = {MailAttachment("menu.pdf", 8, {.bytes = QByteArray("%PDF-1.7")})};
    EXPECT_EQ(item.fields(), expected);
    EXPECT_TRUE(expected.formattedBody);

    // A loaded item comes back as it is, without a request.
    const qsizetype before = graph.requests().size();
    EXPECT_EQ(test::runTask(reader.read(token(), item)), item);
    EXPECT_EQ(graph.requests().size(), before);
}

TEST_F(GraphMailReaderTest, ReadFailures)
{
    addMessages();
    const auto graphItem = [](std::optional<QString> id, qint64 uid = 0, qint64 validity = 0) {
        MailItem::Fields f;
        f.graphId = std::move(id);
        f.uid = uid;
        f.validity = validity;
        return MailItem(std::move(f));
    };
    const auto failureOf = [&](const MailItem &item) {
        return catchGraph([&] { test::runTask(reader.read(token(), item)); });
    };
    // Not a Graph message: refused before anything is sent.
    for (const MailItem &item : {graphItem(std::nullopt), graphItem(""), graphItem("m1", 5), graphItem("m1", 0, 7)})
        EXPECT_EQ(failureOf(item), caught("invalid_graph_message"));
    // A newline in the id is refused as invalid_id. Like the cases above, it is refused before
    // sending, so no request was recorded.
    EXPECT_EQ(failureOf(graphItem("m\n1")), caught("invalid_id"));
    EXPECT_TRUE(graph.requests().isEmpty());

    // An id the fake does not hold comes back as the service's 404.
    EXPECT_EQ(failureOf(graphItem("gone")), caught("http_404", 404));
    EXPECT_EQ(failureOf(graphItem("m2")), caught("invalid_mime"));
    graph.scriptNext(test::GraphFake::unauthorized());
    EXPECT_EQ(failureOf(graphItem("m1")), caught("http_401", 401));
}

} // namespace
} // namespace veltrano::graph
