// Graph accounts on the Graph fake: folders, lists and paging with both
// next-link forms, refresh, search, sending and verification.

#include "mail/mime/mime_message.h"
#include "support/graph_fake.h"
#include "support/scripted_peer.h"
#include "gateway_test_support.h"

namespace veltrano::gateway {
namespace {

using namespace test_support;

// The one sentence expected for every send whose Graph answer is lost, unavailable or throttled.
const QString kNotConfirmed =
    QStringLiteral("Sending was not confirmed. Check Sent or the recipient before retrying to avoid duplicates.");

class GraphMailTest : public GatewayFixture {
protected:
    // The inbox gets m1 to m5 at 09:01 to 09:05, so newest first gives Message 5, then Message 4.
    // "other-id" holds a single message.
    void SetUp() override
    {
        GatewayFixture::SetUp();
        auto &mailbox = graph.mailbox();
        mailbox.addFolder({"inbox-id", "Inbox"}, "inbox");
        mailbox.addFolder({"sent-id", "Sent Items"}, "sentitems");
        mailbox.addFolder({"other-id", "Other"});
        for (int i = 1; i <= 5; ++i)
            mailbox.addMessage({QStringLiteral("m%1").arg(i), "inbox-id", QStringLiteral("Message %1").arg(i), "Ann",
                                "ann@example.org", QDateTime(QDate(2024, 5, 1), QTime(9, i), Qt::UTC), false, false,
                                "x"});
        mailbox.addMessage({"o1", "other-id", "Elsewhere", "Bo", "bo@example.org",
                            QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC), false, false, "x"});
    }

    // A Graph account whose IMAP and SMTP servers are a peer that must never
    // see a connection.
    ClientAccount account()
    {
        // IMAP and SMTP both point at a peer that counts connections, so any traffic outside Graph
        // shows up in expectNoImapOrSmtp.
        ClientAccount::Fields f =
            oauthAccount(_unused.host(), _unused.port(), QStringLiteral("microsoft_graph"), graph.token()).fields();
        f.smtpHost = _unused.host();
        f.smtpPort = _unused.port();
        return ClientAccount(f);
    }
    int requests() const { return int(graph.requests().size()); }
    void expectNoImapOrSmtp() { EXPECT_EQ(_unused.connectionCount(), 0); }

    test::GraphFake graph;
    // Declared after graph, so the fake exists before its service settings are taken. These
    // settings are held for the fixture's lifetime.
    test::ScopedServiceSettings settings{graph.serviceSettings()};

private:
    test::ScriptedPeer _unused{QStringLiteral("X")};
};

QStringList subjects(const QList<MailItem> &items)
{
    QStringList out;
    for (const MailItem &item : items)
        out.append(item.subject());
    return out;
}

TEST_F(GraphMailTest, PagesFollowTheRememberedLinkInBothForms)
{
    using Form = test::GraphFakeMailbox::LinkForm;
    for (const Form form : {Form::Path, Form::Parenthesised}) {
        SCOPED_TRACE(form == Form::Path ? "path form" : "parenthesised form");
        graph.mailbox().linkForm = form;
        // Two messages per page splits the five inbox messages into pages of 2, 2 and 1.
        graph.mailbox().pageLimit = 2;
        // A new gateway for each link form, so no next link remembered under the other form
        // carries over.
        MailGateway gateway({}, options());
        // Nothing remembered yet: no request.
        const MailSearchResult before = test::runTask(gateway.olderMessages(account(), "inbox-id", 0, 0));
        EXPECT_TRUE(before.items().isEmpty());
        EXPECT_FALSE(before.hasMore());
        const int start = requests();

        const QList<MailItem> newest = test::runTask(gateway.messages(account(), "inbox-id"));
        EXPECT_EQ(subjects(newest), (QStringList{"Message 5", "Message 4"}));
        EXPECT_EQ(newest[0].graphId(), QStringLiteral("m5"));
        // Graph items are identified by graphId, and their uid is expected to be 0.
        EXPECT_EQ(newest[0].uid(), 0);
        const MailSearchResult second = test::runTask(gateway.olderMessages(account(), "inbox-id", 0, 0));
        EXPECT_EQ(subjects(second.items()), (QStringList{"Message 3", "Message 2"}));
        EXPECT_TRUE(second.hasMore());
        const MailSearchResult last = test::runTask(gateway.olderMessages(account(), "inbox-id", 0, 0));
        EXPECT_EQ(subjects(last.items()), QStringList{"Message 1"});
        EXPECT_FALSE(last.hasMore());
        // Three requests: one for the newest page and two for the older pages.
        EXPECT_EQ(requests() - start, 3);
        // After the last page: empty, without a request, until the next
        // newest page restarts the paging.
        EXPECT_TRUE(test::runTask(gateway.olderMessages(account(), "inbox-id", 0, 0)).items().isEmpty());
        EXPECT_EQ(requests() - start, 3);
        // Each folder pages on its own.
        EXPECT_TRUE(test::runTask(gateway.olderMessages(account(), "other-id", 0, 0)).items().isEmpty());
        EXPECT_EQ(requests() - start, 3);
        // Fetching the newest page again gives the inbox a new link, so the next older page is
        // Message 3 and Message 2 once more.
        test::runTask(gateway.messages(account(), "inbox-id"));
        EXPECT_EQ(subjects(test::runTask(gateway.olderMessages(account(), "inbox-id", 0, 0)).items()),
                  (QStringList{"Message 3", "Message 2"}));
        // closeBrowsing keeps the links.
        test::runTask(gateway.closeBrowsing());
        EXPECT_EQ(subjects(test::runTask(gateway.olderMessages(account(), "inbox-id", 0, 0)).items()),
                  QStringList{"Message 1"});
        // The last request's target shows which link form the fake handed out and the gateway
        // followed.
        EXPECT_TRUE(graph.requests().last().target.contains(form == Form::Path ? "/mailFolders/inbox-id/messages"
                                                                               : "/mailFolders('inbox-id')/messages"))
            << graph.requests().last().target.toStdString();
    }
    expectNoImapOrSmtp();
}

TEST_F(GraphMailTest, AFailedPageKeepsTheRememberedLink)
{
    graph.mailbox().pageLimit = 2;
    MailGateway gateway({}, options());
    test::runTask(gateway.messages(account(), "inbox-id"));
    // Only the next request answers 503. The retry that follows returns the same page, so the
    // failed page did not use up the link.
    graph.scriptNext(test::GraphFake::unavailable());
    EXPECT_EQ(outcomeOf(gateway.olderMessages(account(), "inbox-id", 0, 0)),
              (Outcome{"MailFailure", "Microsoft mail is temporarily unavailable. Try again shortly.", true}));
    EXPECT_EQ(subjects(test::runTask(gateway.olderMessages(account(), "inbox-id", 0, 0)).items()),
              (QStringList{"Message 3", "Message 2"}));
}

TEST_F(GraphMailTest, FoldersRefreshSearchAndVerifyStayOnGraph)
{
    MailGateway gateway({}, options());
    const QList<MailFolder> folders = test::runTask(gateway.folders(account()));
    ASSERT_FALSE(folders.isEmpty());
    // The inbox's folder entry is expected with the inbox role, selectable, and an unread count of
    // 5.
    EXPECT_EQ(folders.first(), MailFolder("inbox-id", "Inbox", "inbox", true, 5));

    // Verification of a Graph account is its folder list.
    const int listed = requests();
    test::runTask(gateway.verify(account()));
    EXPECT_GT(requests(), listed);

    const int before = requests();
    MailItem::Fields f;
    f.graphId = QStringLiteral("m1");
    f.folder = QStringLiteral("inbox-id");
    const QList<MailItem> loaded{MailItem(f)};
    // Refreshing loaded items returns them unchanged. A refresh in another folder, or of an item
    // without a graphId, gives the non-transient identities failure. Search gives its own
    // sentence. The request count checked afterwards shows none of these reached Graph.
    EXPECT_EQ(test::runTask(gateway.refreshLoadedHeaders(account(), "inbox-id", loaded)), loaded);
    const Outcome badIdentities{"MailFailure", "Invalid Microsoft message identities.", false};
    EXPECT_EQ(outcomeOf(gateway.refreshLoadedHeaders(account(), "other-id", loaded)), badIdentities);
    f.graphId.reset();
    EXPECT_EQ(outcomeOf(gateway.refreshLoadedHeaders(account(), "inbox-id", {MailItem(f)})), badIdentities);
    EXPECT_EQ(outcomeOf(gateway.search(account(), "inbox-id", "hello")),
              (Outcome{"MailFailure", "Microsoft mailbox search is still being completed in this test build.", false}));
    EXPECT_EQ(requests(), before);
    expectNoImapOrSmtp();
}

TEST_F(GraphMailTest, SendingHandsTheMimeTextToSendMailWithBccOnlyAsItsEnvelope)
{
    MailGateway gateway({}, options());
    // bob is in both To and Bcc. The check on the Bcc header shows the list is handed over exactly
    // as given.
    const std::optional<QString> warning = test::runTask(gateway.send(
        account(), "bob@example.org", "Hello", "Hi Bob", {}, "eve@example.org, bob@example.org", "carol@example.org",
        std::nullopt, ReplyContext()));
    EXPECT_EQ(warning, std::nullopt);
    ASSERT_EQ(graph.mailbox().sentMime().size(), 1);
    const QByteArray mime = graph.mailbox().sentMime().first();
    const mime::MimeMessage parsed = mime::MimeMessage::parse(mime);
    // Graph delivers to the Bcc header's addresses and strips the header; no
    // recipient field names them.
    EXPECT_EQ(parsed.rawHeader("Bcc")->simplified(), QStringLiteral("eve@example.org, bob@example.org"));
    EXPECT_EQ(parsed.rawHeader("To")->simplified(), QStringLiteral("bob@example.org"));
    EXPECT_EQ(parsed.rawHeader("Cc")->simplified(), QStringLiteral("carol@example.org"));
    EXPECT_EQ(requests(), 1);
    expectNoImapOrSmtp();
}

TEST_F(GraphMailTest, ASendWithoutAConfirmedAnswerIsNeverReportedAsSentOrRetryable)
{
    struct Case {
        const char *name;
        test::HttpsFake::Reply reply;
        QString failureType;
    };
    // Each reply must end as the same non-transient "not confirmed" failure. The logged failure
    // type still tells the three apart.
    const Case cases[] = {
        {"reply lost", test::GraphFake::lost(), "send_outcome_unknown"},
        {"service unavailable", test::GraphFake::unavailable(), "http_503"},
        {"throttled", test::GraphFake::throttledWithoutDelay(), "http_429"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int sent = requests();
        const qsizetype before = events().size();
        graph.scriptNext(c.reply);
        // A new gateway for each row, so nothing from an earlier row carries over.
        MailGateway gateway({}, options());
        EXPECT_EQ(outcomeOf(gateway.send(account(), "bob@example.org", "Hello", "Hi", {}, "", "", std::nullopt,
                                         ReplyContext())),
                  (Outcome{"MailFailure", kNotConfirmed, false}));
        EXPECT_EQ(requests() - sent, 1) << "never sent twice";
        EXPECT_EQ(events().mid(before), (QList<Event>{{"graph_mail_failure", c.failureType}}));
    }
    // None of the scripted replies recorded a message as sent.
    EXPECT_TRUE(graph.mailbox().sentMime().isEmpty());
    expectNoImapOrSmtp();
}

} // namespace
} // namespace veltrano::gateway
