// The hidden settings folder of a Graph mailbox, on the Graph fake: the
// folder found, created once (also when the creation's answer was lost or a
// server failure), a visible namesake refused; records stored once, proved
// against their digest and read across both forms of next links.

#include "mail/graph/io_graph_draft_create_transport.h"
#include "mail/graph/io_graph_transports.h"
#include "mail/settings/graph_settings_api.h"
#include "mail/settings/settings_record_message.h"

#include "../graph/graph_test_support.h"
#include "support/qt_printers.h"

#include <QRegularExpression>

namespace veltrano::settings {
namespace {

using namespace std::chrono_literals;
using graph::test_support::Caught;
using graph::test_support::catchGraph;
using graph::test_support::caught;
using Reply = test::HttpsFake::Reply;

// Display name of the settings folder. settingsFolders matches on this name alone, and the
// creation request must carry it verbatim.
const QString kFolderName = QStringLiteral("Veltrano encrypted settings v1");
const QString kEmail = QStringLiteral("ann@example.org");

class GraphSettingsApiTest : public graph::test_support::GraphFixture {
protected:
    // A group key is 32 copies of one character, 'a' unless given. Upper-case and three-character
    // keys are refused as invalid_settings_group, so the tests use lower-case letters.
    QString group(char digit = 'a') const { return QString(32, QLatin1Char(digit)); }

    // Each helper runs the API's task to completion. store yields the new message's id, or nullopt
    // when the same record is already stored in that group.
    QStringList records(const QString &of) { return test::runTask(api.records(token(), of)); }
    std::optional<QString> store(const QString &record, const QString &of)
    {
        return test::runTask(api.appendWithReceipt(token(), kEmail, of, record));
    }
    // Graph failures come back as a Caught value to compare with caught(...). The email parameter
    // lets the input test try malformed sender addresses.
    Caught storeFailure(const QString &record, const QString &of, const QString &email = kEmail)
    {
        return catchGraph([&] { test::runTask(api.appendWithReceipt(token(), email, of, record)); });
    }
    Caught readFailure() { return catchGraph([&] { records(group()); }); }

    // Collects every fake folder with the settings name, hidden or not, so a test can count
    // duplicates and check the hidden flag of the folder created.
    QList<test::GraphFakeFolder> settingsFolders()
    {
        QList<test::GraphFakeFolder> found;
        for (const test::GraphFakeFolder &folder : graph.mailbox().folders())
            if (folder.displayName == kFolderName)
                found.append(folder);
        return found;
    }
    // Requests with this verb whose path ends with `suffix`.
    int requestsTo(const QByteArray &verb, const QByteArray &suffix) const
    {
        int count = 0;
        for (const test::HttpsFake::Request &request : graph.requests())
            count += request.verb == verb && test::graphFakeEncodedPath(request).endsWith(suffix) ? 1 : 0;
        return count;
    }
    // Puts a raw MIME message straight into the fake mailbox without going through the API. The
    // default is the subject that record messages carry; one test overrides it to show that other
    // subjects are skipped.
    void addRecordMessage(const QString &folderId, const QString &id, const QByteArray &mime,
                          const QString &subject = QStringLiteral("Veltrano encrypted settings record"))
    {
        graph.mailbox().addMessage({id, folderId, subject, {}, kEmail, QDateTime::currentDateTimeUtc(), true, false, mime});
    }

    // The API under test reaches the fake through real transports, each with a 2 s timeout; the
    // draft API it is given has its own create and read transports.
    GraphSettingsApi api{std::make_shared<graph::IoGraphHttpTransport>(clock, 2s),
                         std::make_shared<graph::IoGraphMutationTransport>(2s),
                         graph::GraphDraftApi(std::make_shared<graph::IoGraphDraftCreateTransport>(2s),
                                              std::make_shared<graph::IoGraphHttpTransport>(clock, 2s))};
};

TEST_F(GraphSettingsApiTest, StoresInOneHiddenFolderAndEachRecordOnce)
{
    // A visible folder of another name: the search must pass over it and still report no settings
    // folder.
    graph.mailbox().addFolder({QStringLiteral("inbox-id"), QStringLiteral("Inbox")}, QStringLiteral("inbox"));
    // Reading before any settings folder exists yields no records and, as the POST count shows,
    // creates nothing.
    EXPECT_TRUE(records(group()).isEmpty());
    EXPECT_TRUE(settingsFolders().isEmpty());
    EXPECT_EQ(requestsTo("POST", ""), 0);

    // The first store finds no folder, so it must create a hidden one and then file the record in
    // it.
    const std::optional<QString> first = store(QStringLiteral("record one"), group());
    ASSERT_TRUE(first);
    ASSERT_EQ(settingsFolders().size(), 1);
    EXPECT_TRUE(settingsFolders().first().hidden);
    test::HttpsFake::Request creation;
    // The first POST is the folder creation; an empty verb marks that none has been taken yet.
    for (const test::HttpsFake::Request &request : graph.requests())
        if (request.verb == "POST" && creation.verb.isEmpty())
            creation = request;
    EXPECT_EQ(creation.verb, "POST");
    EXPECT_EQ(creation.target, "/v1.0/me/mailFolders");
    EXPECT_EQ(creation.body, R"({"displayName":"Veltrano encrypted settings v1","isHidden":true})");
    // The folder search asks for hidden folders too.
    EXPECT_EQ(test::graphFakeQueryValue(graph.requests().at(0), QStringLiteral("includeHiddenFolders")), "true");

    const QString folderId = settingsFolders().first().id;
    // The stored message sits in the new folder, and its MIME is exactly what
    // graphSettingsRecordMessage builds for this sender, group and record.
    EXPECT_EQ(graph.mailbox().message(*first)->folderId, folderId);
    EXPECT_EQ(graph.mailbox().message(*first)->mime,
              graphSettingsRecordMessage(kEmail, group(), QStringLiteral("record one")).toUtf8());

    // The same record again creates nothing; another group files apart.
    EXPECT_EQ(store(QStringLiteral("record one"), group()), std::nullopt);
    ASSERT_TRUE(store(QStringLiteral("record of b"), group('b')));
    // 8,192 characters is the largest record accepted; the input test below shows 8,193 refused.
    ASSERT_TRUE(store(QString(8192, QLatin1Char('x')), group()));
    EXPECT_EQ(settingsFolders().size(), 1);
    // Three messages are stored: record one, group b's record and the long one. The repeat added
    // none.
    EXPECT_EQ(graph.mailbox().messagesIn(folderId).size(), 3);
    // Four stores lead to only one folder creation, because later stores reuse the folder they
    // find.
    EXPECT_EQ(requestsTo("POST", "/mailFolders"), 1);
    QStringList own = records(group());
    // Sorted because the read makes no promise about record order.
    own.sort();
    EXPECT_TRUE(own == (QStringList{QStringLiteral("record one"), QString(8192, QLatin1Char('x'))}));
    EXPECT_EQ(records(group('b')), QStringList{QStringLiteral("record of b")});
}

TEST_F(GraphSettingsApiTest, RefusesBadInputBeforeAnyRequest)
{
    EXPECT_EQ(storeFailure(QString(8193, QLatin1Char('x')), group()), caught("invalid_settings_record"));
    // Each address lacks a local part, a domain or a dotted label, or it holds a space, an angle
    // bracket, a second '@' or a header after CRLF; all are refused as invalid records.
    for (const char *email : {"ann", "ann@example", "@example.org", "ann@.org", "ann@example.", "a nn@example.org",
                              "ann@exa<mple.org", "ann@example.org\r\nBcc: x@y.z", "a@b@example.org"})
        EXPECT_EQ(storeFailure(QStringLiteral("r"), group(), QString::fromLatin1(email)), caught("invalid_settings_record"))
            << email;
    // An upper-case group is refused on store, and a three-character group is refused on read.
    EXPECT_EQ(storeFailure(QStringLiteral("r"), QString(32, QLatin1Char('A'))), caught("invalid_settings_group"));
    EXPECT_EQ(catchGraph([&] { records(QStringLiteral("abc")); }), caught("invalid_settings_group"));
    // Every input is checked before any request is made, so the fake saw none.
    EXPECT_TRUE(graph.requests().isEmpty());
}

TEST_F(GraphSettingsApiTest, AFolderCreationOfUncertainOutcomeIsSettledBySearchingAgain)
{
    struct Case {
        const char *name;
        std::function<void()> script;
        Caught expected;
        int folders;
    };
    // The server made the folder in the first two cases, but the client cannot know it, so the API
    // must search again and adopt the folder. A 503 with no folder stays unresolved as
    // settings_folder_outcome_unknown, while a 409 is a definite answer that surfaces as http_409.
    const Case cases[] = {
        {"503, but the folder was made",
         [&] { graph.answerAfterApplying(test::GraphFake::unavailable(), "POST", "/v1.0/me/mailFolders"); },
         Caught{}, 1},
        {"the answer was lost after the folder was made",
         [&] { graph.loseReplyAfterApplying("POST", "/v1.0/me/mailFolders"); }, Caught{}, 1},
        {"503 and no folder", [&] { graph.scriptNext(test::GraphFake::unavailable(), "POST", "/v1.0/me/mailFolders"); },
         caught("settings_folder_outcome_unknown"), 0},
        {"409 is certain", [&] { graph.scriptNext(test::graphErrorReply(409, "ErrorFolderExists"), "POST", "/v1.0/me/mailFolders"); },
         caught("http_409", 409), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh, empty mailbox for each case, so no folder survives from the case before.
        graph.mailbox() = test::GraphFakeMailbox(graph.origin());
        c.script();
        Caught failure = catchGraph([&] { test::runTask(api.folder(token(), true)); });
        EXPECT_EQ(failure, c.expected);
        EXPECT_EQ(settingsFolders().size(), c.folders);
        // Every scripted answer was used, so the creation POST really was sent in each case.
        EXPECT_EQ(graph.scriptsLeft(), 0);
    }
}

TEST_F(GraphSettingsApiTest, AVisibleFolderOfTheNameOrTwoHiddenOnesStopEveryCall)
{
    // A visible folder of the settings name: the API must refuse rather than create a hidden twin
    // beside it, so no POST is made.
    graph.mailbox().addFolder({QStringLiteral("visible"), kFolderName});
    EXPECT_EQ(readFailure(), caught("settings_folder_name_conflict"));
    EXPECT_EQ(storeFailure(QStringLiteral("r"), group()), caught("settings_folder_name_conflict"));
    EXPECT_EQ(requestsTo("POST", ""), 0);

    // Two hidden folders of the name leave no single folder to use, so both reads and stores fail.
    graph.mailbox() = test::GraphFakeMailbox(graph.origin());
    graph.mailbox().addFolder({QStringLiteral("one"), kFolderName, {}, true});
    graph.mailbox().addFolder({QStringLiteral("two"), kFolderName, {}, true});
    EXPECT_EQ(readFailure(), caught("duplicate_settings_folder"));
    EXPECT_EQ(storeFailure(QStringLiteral("r"), group()), caught("duplicate_settings_folder"));
}

TEST_F(GraphSettingsApiTest, ReadsOnlyRecordsOfTheGroupAndDownloadsOnlyRecordSubjects)
{
    // A hidden settings folder holding four messages, of which only the last is a record of group
    // a.
    graph.mailbox().addFolder({QStringLiteral("settings"), kFolderName, {}, true});
    const QByteArray own = graphSettingsRecordMessage(kEmail, group(), QStringLiteral("own")).toUtf8();
    // Valid record content under another subject: it must be skipped on its subject alone, without
    // downloading its body.
    addRecordMessage(QStringLiteral("settings"), QStringLiteral("other-subject"), own, QStringLiteral("Hello"));
    addRecordMessage(QStringLiteral("settings"), QStringLiteral("no-marker"), "Subject: x\r\n\r\nbody\r\n");
    addRecordMessage(QStringLiteral("settings"), QStringLiteral("other-group"),
                     graphSettingsRecordMessage(kEmail, group('b'), QStringLiteral("theirs")).toUtf8());
    addRecordMessage(QStringLiteral("settings"), QStringLiteral("own"), own);

    EXPECT_EQ(records(group()), QStringList{QStringLiteral("own")});
    // The $value GETs count body downloads: none for the wrong subject, and one each for the
    // record-subject messages that have no marker or another group's marker.
    EXPECT_EQ(requestsTo("GET", "other-subject/$value"), 0);
    EXPECT_EQ(requestsTo("GET", "no-marker/$value"), 1);
    EXPECT_EQ(requestsTo("GET", "other-group/$value"), 1);
}

TEST_F(GraphSettingsApiTest, AnAlteredOrMalformedRecordFailsTheWholeRead)
{
    // A valid record whose body is the base64 line that the edit below swaps for a different one,
    // which leaves the digest header stale.
    const QString mime = graphSettingsRecordMessage(kEmail, group(), QStringLiteral("{\"v\":1}"));
    QString edited = mime;
    edited.replace(QStringLiteral("eyJ2IjoxfQ=="), QStringLiteral("eyJ3IjoxfQ=="));
    // Guards against the replace finding nothing, which would let the first case fail for the
    // wrong reason.
    ASSERT_NE(edited, mime);
    struct Case {
        const char *name;
        QByteArray message;
        Caught expected;
    };
    // The marker cases fail on the group header and the edited body fails the digest check. A
    // record without a digest, with a body that is not base64 or with bytes that are not UTF-8
    // fails as invalid_settings_record.
    const Case cases[] = {
        {"an edited body", edited.toUtf8(), caught("settings_record_changed")},
        {"a repeated marker", "X-Veltrano-Experiment: " + group().toLatin1() + "\r\n" + mime.toUtf8(),
         caught("invalid_settings_marker")},
        {"an upper-case marker", QString(mime).replace(group(), group().toUpper()).toUtf8(), caught("invalid_settings_marker")},
        {"no digest", QString(mime).remove(QRegularExpression(QStringLiteral("X-Veltrano-Settings-SHA256: [0-9a-f]+\r\n"))).toUtf8(),
         caught("invalid_settings_record")},
        {"a body that is not base64", QString(mime).replace(QStringLiteral("\r\n\r\n"), QStringLiteral("\r\n\r\n!")).toUtf8(),
         caught("invalid_settings_record")},
        {"bytes that are not UTF-8", mime.toUtf8() + "\xff", caught("invalid_settings_record")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        graph.mailbox() = test::GraphFakeMailbox(graph.origin());
        graph.mailbox().addFolder({QStringLiteral("settings"), kFolderName, {}, true});
        // A valid record sits beside the bad one, yet the whole read fails instead of returning
        // the valid record.
        addRecordMessage(QStringLiteral("settings"), QStringLiteral("fine"), mime.toUtf8());
        addRecordMessage(QStringLiteral("settings"), QStringLiteral("bad"), c.message);
        EXPECT_EQ(readFailure(), c.expected);
    }
}

TEST_F(GraphSettingsApiTest, FollowsBothFormsOfNextLinksAndRefusesOthers)
{
    // For each link form, one item per page forces paging through both the two-folder search and
    // the three-message listing.
    for (const auto form : {test::GraphFakeMailbox::LinkForm::Path, test::GraphFakeMailbox::LinkForm::Parenthesised}) {
        graph.mailbox() = test::GraphFakeMailbox(graph.origin());
        graph.mailbox().linkForm = form;
        graph.mailbox().pageLimit = 1;
        graph.mailbox().addFolder({QStringLiteral("inbox-id"), QStringLiteral("Inbox")});
        graph.mailbox().addFolder({QStringLiteral("settings"), kFolderName, {}, true});
        for (const char *text : {"one", "two", "three"})
            addRecordMessage(QStringLiteral("settings"), QString::fromLatin1(text),
                             graphSettingsRecordMessage(kEmail, group(), QString::fromLatin1(text)).toUtf8());
        // All three records arrive only if every next link of this form was followed.
        EXPECT_EQ(records(group()).size(), 3);
    }

    const QByteArray listing = "/v1.0/me/mailFolders/settings/messages";
    const QString origin = graph.origin();
    // Next links refused: another host, a fragment, user info, another folder's listing, and the
    // fake's origin on port 444.
    for (const QString &link : {QStringLiteral("https://elsewhere.example/v1.0/me/mailFolders/settings/messages"),
                                origin + QStringLiteral("/v1.0/me/mailFolders/settings/messages#x"),
                                QString(origin).replace(QStringLiteral("https://"), QStringLiteral("https://u@"))
                                    + QStringLiteral("/v1.0/me/mailFolders/settings/messages"),
                                origin + QStringLiteral("/v1.0/me/mailFolders/other/messages"),
                                QString(origin).replace(QStringLiteral(":") + QString::number(graph.port()), QStringLiteral(":444"))
                                    + QStringLiteral("/v1.0/me/mailFolders/settings/messages")}) {
        SCOPED_TRACE(link.toStdString());
        // The first listing page is answered with no messages and the bad next link; the read must
        // fail instead of fetching that link.
        graph.scriptNext(Reply::json(200, R"({"value":[],"@odata.nextLink":")" + link.toUtf8() + "\"}"), "GET", listing);
        EXPECT_EQ(readFailure(), caught("invalid_settings_next_page"));
    }
}

} // namespace
} // namespace veltrano::settings
