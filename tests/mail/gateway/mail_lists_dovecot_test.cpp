// Folder lists, message lists, older pages, header refresh and search
// against a real Dovecot.

#include "support/dovecot_server.h"
#include "support/required_rig.h"
#include "gateway_test_support.h"

namespace veltrano::gateway {
namespace {

using namespace test_support;
using test::DovecotServer;

// Runs the gateway's listing calls against a Dovecot started for each test: start builds the
// server with the test's options and a gateway that uses the server's client TLS settings, then
// the test seeds maildirs or creates folders through a one-shot IMAP session and compares what the
// gateway returns with what was seeded. Seeded message i gets the subject Message i+1, so
// numberedSubjects(from, to) spells out an expected page, newest first. The helpers use _server
// and _gateway, so start has to come first in every test.
QByteArray numbered(int i) { return test::testMessage(QStringLiteral("Message %1").arg(i + 1)); }

// Keeps the order the gateway returned, so comparisons check the order of the list as well as its
// contents.
QStringList subjects(const QList<MailItem> &items)
{
    QStringList out;
    for (const MailItem &item : items)
        out.append(item.subject());
    return out;
}

// Counts down from `from` to `to` inclusive: (5, 3) gives Message 5, 4, 3, and a `from` below `to`
// gives an empty list.
QStringList numberedSubjects(int from, int to)
{
    QStringList out;
    for (int i = from; i >= to; --i)
        out.append(QStringLiteral("Message %1").arg(i));
    return out;
}

class DovecotListsTest : public GatewayFixture {
protected:
    void start(DovecotServer::Options o = {})
    {
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");
        _server = std::make_unique<DovecotServer>(o);
        _gateway = std::make_unique<MailGateway>(AccountResolver(), options(_server->clientTls()));
    }
    // Password sign-in on the server's implicit TLS port.
    ClientAccount account() const { return passwordAccount(_server->host(), _server->implicitTlsPort()); }

    // Runs `body` on a one-shot session of the account.
    template <typename Body> auto onSession(Body body) { return test::runTask(_gateway->imap(account(), body)); }
    void create(const QStringList &paths)
    {
        // Creates the paths in order on one session; nested paths such as Parent/Child leave their
        // parents listed as noselect, as the first test expects.
        onSession([paths](imap::ImapSession &session) -> QCoro::Task<void> {
            for (const QString &path : paths) {
                auto creating = session.create(path);
                co_await std::move(creating);
            }
        });
    }
    // The server's own LIST of every folder, read without the gateway, used to compare the order.
    QList<imap::ListResponse> rawList()
    {
        return onSession([](imap::ImapSession &session) { return session.list(QString(), QStringLiteral("*")); });
    }

    std::unique_ptr<DovecotServer> _server;
    std::unique_ptr<MailGateway> _gateway;
};

TEST_F(DovecotListsTest, FoldersCarryDeclaredRolesInboxCountsAndSelectability)
{
    DovecotServer::Options o;
    // Declares the Sent role on Sent Items and the Trash role on Trash; Sent and Deleted Messages
    // get no role despite their names.
    o.specialUse = {{QStringLiteral("Sent Items"), QStringLiteral("Sent")},
                    {QStringLiteral("Trash"), QStringLiteral("Trash")}};
    start(o);
    _server->seedMaildir(QStringLiteral("alice"), QStringLiteral("INBOX"), 3, numbered);
    // Adds two messages marked seen (flag S) to INBOX's three unread ones, so its unread count is
    // 3, not 5.
    _server->seedMaildir(QStringLiteral("alice"), QStringLiteral("INBOX"), 2, numbered, "S");
    create({QStringLiteral("Sent"), QStringLiteral("Deleted Messages"), QStringLiteral("Parent/Child"),
            QStringLiteral("Projects/Inbox/Notes"), QStringLiteral("Veltrano Test"),
            QStringLiteral("Veltrano Draft History")});

    const QList<MailFolder> folders = test::runTask(_gateway->folders(account()));
    // Each folder is written as role|open-or-noselect|unread count, with -1 when there is no
    // count.
    QMap<QString, QString> described;
    for (const MailFolder &folder : folders)
        described.insert(folder.path(), QStringLiteral("%1|%2|%3")
                                            .arg(folder.role(), folder.selectable() ? "open" : "noselect")
                                            .arg(folder.unreadCount().value_or(-1)));
    EXPECT_EQ(described, (QMap<QString, QString>{
                             {"INBOX", "inbox|open|3"},
                             {"Sent Items", "sent|open|-1"},
                             {"Sent", "|open|-1"}, // the name is not enough: "Sent Items" declares the role
                             {"Trash", "trash|open|-1"},
                             {"Deleted Messages", "|open|-1"},
                             {"Parent", "|noselect|-1"},
                             {"Parent/Child", "|open|-1"},
                             {"Projects", "|noselect|-1"},
                             {"Projects/Inbox", "inbox|noselect|3"},
                             {"Projects/Inbox/Notes", "|open|-1"},
                             {"Veltrano Test", "|open|-1"},
                         }));
    // The server's order, without the draft history.
    QStringList listed;
    // The draft history folder is missing from the gateway's list, so it is dropped from the
    // server's list too.
    for (const imap::ListResponse &entry : rawList()) {
        if (entry.path != QLatin1String("Veltrano Draft History"))
            listed.append(entry.path);
    }
    QStringList paths;
    for (const MailFolder &folder : folders)
        paths.append(folder.path());
    // The gateway keeps the server's order rather than sorting the folders.
    EXPECT_EQ(paths, listed);
    // Dovecot lists INBOX last, after the container named Inbox.
    EXPECT_LT(paths.indexOf(QStringLiteral("Projects/Inbox")), paths.indexOf(QStringLiteral("INBOX")));
    EXPECT_EQ(failureEvents(), QList<Event>());
}

TEST_F(DovecotListsTest, ARefusedStatusLeavesTheInboxCountUnknown)
{
    DovecotServer::Options o;
    o.globalAcl = "INBOX owner l\n"; // listed, but not readable
    start(o);
    // The folder list still succeeds when STATUS on INBOX is refused.
    const QList<MailFolder> folders = test::runTask(_gateway->folders(account()));
    const auto inbox = std::find_if(folders.begin(), folders.end(),
                                    [](const MailFolder &f) { return f.path() == QLatin1String("INBOX"); });
    ASSERT_NE(inbox, folders.end());
    EXPECT_EQ(inbox->role(), QStringLiteral("inbox"));
    // Unknown rather than 0.
    EXPECT_EQ(inbox->unreadCount(), std::nullopt);
    EXPECT_EQ(folders.size(), 6);
    // The refused STATUS is not reported as a failure event.
    EXPECT_EQ(failureEvents(), QList<Event>());
    // The server did refuse it.
    bool refused = false;
    onSession([&](imap::ImapSession &session) -> QCoro::Task<void> {
        try {
            auto asking = session.status(QStringLiteral("INBOX"), {"UNSEEN"});
            co_await std::move(asking);
        } catch (const imap::ImapProtocolError &) {
            refused = true;
        }
    });
    EXPECT_TRUE(refused);
}

TEST_F(DovecotListsTest, TheNewestPageIsTheLastFiftyBySequenceNumber)
{
    start();
    // Big's 1,000 messages are unread; Small's 30 are marked seen.
    _server->seedMaildir(QStringLiteral("alice"), QStringLiteral("Big"), 1000, numbered);
    _server->seedMaildir(QStringLiteral("alice"), QStringLiteral("Small"), 30, numbered, "S");
    create({QStringLiteral("Empty")});
    struct Case {
        const char *folder;
        QStringList subjects;
    };
    // Big shows its newest 50, Message 1000 down to 951; Small has fewer than 50, so all 30 come
    // back; Empty gives an empty list.
    const Case cases[] = {
        {"Big", numberedSubjects(1000, 951)},
        {"Small", numberedSubjects(30, 1)},
        {"Empty", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        const QList<MailItem> items = test::runTask(_gateway->messages(account(), QString::fromLatin1(c.folder)));
        EXPECT_EQ(subjects(items), c.subjects);
        for (const MailItem &item : items) {
            EXPECT_EQ(item.folder(), QString::fromLatin1(c.folder));
            // Each item carries a positive UIDVALIDITY, which olderMessages later needs.
            EXPECT_GT(item.validity(), 0);
            EXPECT_FALSE(item.bodyLoaded());
            // Only Small's messages read as read, so listing Big marked nothing seen.
            EXPECT_EQ(item.read(), QLatin1String(c.folder) == QLatin1String("Small"));
        }
    }
    // The pooled session was shared by all three lists and nothing set \Seen.
    EXPECT_EQ(_server->log().count(QLatin1String("Login: user=<alice>")), 2) << _server->log().toStdString();
    // Listing Big again still finds Message 1000 unread.
    EXPECT_FALSE(test::runTask(_gateway->messages(account(), QStringLiteral("Big"))).first().read());
}

TEST_F(DovecotListsTest, OlderPagesHoldFiftyAndSayWhetherMoreRemain)
{
    start();
    _server->seedMaildir(QStringLiteral("alice"), QStringLiteral("Long"), 170, numbered);
    _server->seedMaildir(QStringLiteral("alice"), QStringLiteral("Hundred"), 100, numbered);
    struct Case {
        const char *folder;
        QStringList newest;
        QStringList older;
        bool hasMore;
    };
    // Long has 70 messages left below its older page, so hasMore is true; Hundred's older page
    // takes the last 50 and leaves none.
    const Case cases[] = {
        {"Long", numberedSubjects(170, 121), numberedSubjects(120, 71), true}, // 120 older ones
        {"Hundred", numberedSubjects(100, 51), numberedSubjects(50, 1), false}, // exactly 50
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        const QString folder = QString::fromLatin1(c.folder);
        const QList<MailItem> newest = test::runTask(_gateway->messages(account(), folder));
        EXPECT_EQ(subjects(newest), c.newest);
        ASSERT_FALSE(newest.isEmpty());
        // The last item of the newest page is its oldest, and its UID is where the older page
        // begins.
        const MailItem &oldest = newest.last();
        const MailSearchResult older =
            test::runTask(_gateway->olderMessages(account(), folder, oldest.uid(), oldest.validity()));
        EXPECT_EQ(subjects(older.items()), c.older);
        EXPECT_EQ(older.hasMore(), c.hasMore);
        // Older pages run from the higher UID to the lower.
        EXPECT_TRUE(std::is_sorted(older.items().begin(), older.items().end(),
                                   [](const MailItem &a, const MailItem &b) { return a.uid() > b.uid(); }));
        // Another UIDVALIDITY is another folder.
        EXPECT_EQ(outcomeOf(_gateway->olderMessages(account(), folder, oldest.uid(), oldest.validity() + 1)),
                  (Outcome{"MailFailure", "This folder changed on the server. Refresh before loading older mail.", false}));
    }
}

TEST_F(DovecotListsTest, RefreshReadsCurrentFlagsOfMessagesStillThere)
{
    start();
    _server->seedMaildir(QStringLiteral("alice"), QStringLiteral("INBOX"), 3, numbered);
    const QList<MailItem> loaded = test::runTask(_gateway->messages(account(), QStringLiteral("INBOX")));
    ASSERT_EQ(loaded.size(), 3);
    // Changes INBOX on a separate session: the first message gets \Flagged and \Seen, and the
    // second is expunged.
    onSession([&](imap::ImapSession &session) -> QCoro::Task<void> {
        auto selecting = session.select(QStringLiteral("INBOX"));
        co_await std::move(selecting);
        auto flagging = session.store(imap::SequenceSet::single(quint32(loaded[0].uid())),
                                      {imap::StoreRequest::Mode::Add, {QStringLiteral("\\Flagged"), QStringLiteral("\\Seen")}},
                                      true);
        co_await std::move(flagging);
        auto deleting = session.store(imap::SequenceSet::single(quint32(loaded[1].uid())),
                                      {imap::StoreRequest::Mode::Add, {QStringLiteral("\\Deleted")}}, true);
        co_await std::move(deleting);
        auto expunging = session.expunge();
        co_await std::move(expunging);
    });
    const QList<MailItem> fresh = test::runTask(_gateway->refreshLoadedHeaders(account(), QStringLiteral("INBOX"), loaded));
    // Three were loaded and one was expunged, so two remain.
    ASSERT_EQ(fresh.size(), 2);
    const auto first = std::find_if(fresh.begin(), fresh.end(), [&](const MailItem &i) { return i.uid() == loaded[0].uid(); });
    ASSERT_NE(first, fresh.end());
    EXPECT_TRUE(first->starred());
    EXPECT_TRUE(first->read());
    // The subject stays the same; only the flags are read again.
    EXPECT_EQ(first->subject(), loaded[0].subject());
    EXPECT_FALSE(std::any_of(fresh.begin(), fresh.end(), [&](const MailItem &i) { return i.uid() == loaded[1].uid(); }));
}

TEST_F(DovecotListsTest, SearchFindsQuotesBackslashesAndNonAsciiWords)
{
    start();
    const QStringList bodies = {QStringLiteral("He said \"hello there\" and left."),
                                QStringLiteral("The file is in C:\\temp\\new today."),
                                QStringLiteral("Viele Grüße aus Köln."),
                                QStringLiteral("Nothing to see: hello there, temp, Gruse."),
                                QStringLiteral("He said \\\"hello there\\\" twice.")};
    _server->seedMaildir(QStringLiteral("alice"), QStringLiteral("Search"), int(bodies.size()), [&](int i) {
        return test::testMessage(QStringLiteral("Body %1").arg(i), bodies[i]);
    });
    struct Case {
        const char *query;
        QStringList subjects;
    };
    // Leading and trailing spaces are dropped, backslashes and quotes are searched as written, and
    // Grüße does not match the plain Gruse in Body 3.
    const Case cases[] = {
        {"  said \"hello there\"  ", {"Body 0"}},
        {"C:\\temp\\new", {"Body 1"}},
        {"Grüße", {"Body 2"}},
        {"said \\\"hello", {"Body 4"}},
        {"no such words", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        const MailSearchResult found =
            test::runTask(_gateway->search(account(), QStringLiteral("Search"), QString::fromUtf8(c.query)));
        EXPECT_EQ(subjects(found.items()), c.subjects);
        // Fewer than a page matched, so no more remain.
        EXPECT_FALSE(found.hasMore());
    }
}

TEST_F(DovecotListsTest, SearchGivesTheNewestHundredAndSaysMoreMatched)
{
    start();
    _server->seedMaildir(QStringLiteral("alice"), QStringLiteral("Many"), 130, numbered);
    const MailSearchResult found =
        test::runTask(_gateway->search(account(), QStringLiteral("Many"), QStringLiteral("Message")));
    // 130 messages match: the newest 100, Message 130 down to 31, come back, and hasMore reports
    // the other 30.
    EXPECT_EQ(subjects(found.items()), numberedSubjects(130, 31));
    EXPECT_TRUE(found.hasMore());
}

} // namespace
} // namespace veltrano::gateway
