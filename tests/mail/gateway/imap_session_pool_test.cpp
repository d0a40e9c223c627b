// The session pool on a manual clock against a server that counts
// connections, LOGINs and NOOPs.

#include "core/async/shared_outcome.h"
#include "support/counting_imap_server.h"
#include "gateway_test_support.h"

namespace veltrano::gateway {
namespace {

using namespace test_support;
using test::CountingImapServer;

class SessionPoolTest : public GatewayFixture {
protected:
    // The id is both the account id and the suffix of the user name "user-<id>". Passing another
    // password gives the same account with a different sign-in.
    ClientAccount account(const QString &id, const QString &password = QStringLiteral("secret")) const
    {
        return passwordAccount(server.host(), server.port(), false, QStringLiteral("user-") + id, password, id);
    }

    // A pooled operation whose body selects the inbox (or fails after it).
    QCoro::Task<void> browse(MailGateway &gateway, const ClientAccount &who, bool fail = false, bool verify = false)
    {
        return gateway.imapBrowse(
            who,
            [fail](imap::ImapSession &session) -> QCoro::Task<void> {
                auto selecting = session.select(QStringLiteral("INBOX"));
                co_await std::move(selecting);
                if (fail)
                    throw MailFailure(QStringLiteral("This folder changed on the server. Refresh before continuing."));
            },
            QStringLiteral("read"), verify);
    }

    int resumed()
    {
        const QList<Event> all = events();
        // Counts imap_session_resumed events, one per parked session taken back into use.
        return int(std::count_if(all.begin(), all.end(), [](const Event &e) { return e.name == "imap_session_resumed"; }));
    }

    CountingImapServer server;
};

TEST_F(SessionPoolTest, SessionsAreReusedProbedParkedAndEvictedAsTheAccountsCome)
{
    // connections, logins and noops are counts since the scenario began. open is the number of
    // connections the server holds open after the step.
    struct Step {
        int advanceSeconds;
        QString account; // "A'" is A with another password
        int connections, logins, noops, open;
        bool fail = false;
        bool verify = false;
    };
    struct Scenario {
        const char *name;
        QList<Step> steps;
        int configuredAccounts = 0; // 0: not configured
    };
    // Reusing the session just used costs no NOOP unless verify is set. Taking a parked session
    // back costs one NOOP probe, e.g. B then A. "A'" is a new sign-in, replacing A's session:
    // connections rise, open stays 1. "just under the age" shows that 299 s of parking keeps a
    // session, while 300 s evicts it.
    const Scenario scenarios[] = {
        {"one account twice", {{0, "A", 1, 1, 0, 1}, {5, "A", 1, 1, 0, 1}}},
        {"one account, verified", {{0, "A", 1, 1, 0, 1}, {5, "A", 1, 1, 1, 1, false, true}}},
        {"alternating accounts",
         {{0, "A", 1, 1, 0, 1}, {10, "B", 2, 2, 0, 2}, {10, "A", 2, 2, 1, 2}, {10, "B", 2, 2, 2, 2},
          {10, "A", 2, 2, 3, 2}}},
        {"changed password", {{0, "A", 1, 1, 0, 1}, {0, "A'", 2, 2, 0, 1}, {0, "A'", 2, 2, 0, 1}}},
        // B and C are parked at 0 s; at 300 s B goes, while A, parked as
        // long, is its own account's session: taken out first and probed.
        {"aged",
         {{0, "A", 1, 1, 0, 1}, {0, "B", 2, 2, 0, 2}, {0, "C", 3, 3, 0, 3}, {300, "A", 3, 3, 1, 2},
          {0, "B", 4, 4, 1, 3}, {0, "C", 4, 4, 2, 3}}},
        {"just under the age", {{0, "A", 1, 1, 0, 1}, {0, "B", 2, 2, 0, 2}, {299, "C", 3, 3, 0, 3},
                                {0, "A", 3, 3, 1, 3}}},
        // Default limit 5: at the sixth account the oldest parked one goes.
        {"limit",
         {{0, "A", 1, 1, 0, 1}, {0, "B", 2, 2, 0, 2}, {0, "C", 3, 3, 0, 3}, {0, "D", 4, 4, 0, 4}, {0, "E", 5, 5, 0, 5},
          {0, "F", 6, 6, 0, 5}, {0, "A", 7, 7, 0, 5}}},
        {"limit of seven configured",
         {{0, "A", 1, 1, 0, 1}, {0, "B", 2, 2, 0, 2}, {0, "C", 3, 3, 0, 3}, {0, "D", 4, 4, 0, 4}, {0, "E", 5, 5, 0, 5},
          {0, "F", 6, 6, 0, 6}, {0, "A", 6, 6, 1, 6}},
         7},
        // A failed operation costs its session; the next one, even for the
        // same account, is a switch: parked sessions are examined (A, 300 s
        // old, goes) and a new session is opened without a probe.
        {"after a failure",
         {{0, "A", 1, 1, 0, 1}, {0, "B", 2, 2, 0, 2}, {300, "B", 2, 2, 0, 1, true}, {0, "B", 3, 3, 0, 1},
          {0, "A", 4, 4, 0, 2}}},
    };
    for (const Scenario &scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        MailGateway gateway({}, options());
        // Configuring seven accounts raises the park limit from 5 to 7. With that limit, F does
        // not evict A, and A's return is a probed reuse.
        if (scenario.configuredAccounts) {
            QList<ClientAccount> accounts;
            for (int i = 0; i < scenario.configuredAccounts; ++i)
                accounts << account(QString(QChar('A' + i)));
            gateway.configureBrowseAccounts(accounts);
        }
        // The server lives for the whole test, so each scenario measures from its own starting
        // counts.
        const int base = server.connections();
        const int baseLogins = server.logins();
        const int baseNoops = server.noops();
        int stepNumber = 0;
        for (const Step &step : scenario.steps) {
            SCOPED_TRACE(++stepNumber);
            // The manual clock moves only here, so the ages of parked sessions are exactly the
            // sums of advanceSeconds.
            clock.advance(std::chrono::seconds(step.advanceSeconds));
            const bool changed = step.account.endsWith(QLatin1Char('\''));
            // "A'" keeps account id A but signs in with password "other".
            const ClientAccount who = account(step.account.left(1), changed ? QStringLiteral("other") : "secret");
            if (step.fail) {
                // The MailFailure thrown by the body reaches the caller as a non-transient
                // outcome.
                EXPECT_EQ(outcomeOf(browse(gateway, who, true)).transient, false);
            } else {
                test::runTask(browse(gateway, who, false, step.verify));
            }
            EXPECT_EQ(server.connections() - base, step.connections);
            EXPECT_EQ(server.logins() - baseLogins, step.logins);
            EXPECT_EQ(server.noops() - baseNoops, step.noops);
            // Evicted or dropped sessions close asynchronously, so the open count is polled for up
            // to 2 s.
            EXPECT_TRUE(test::waitUntil([&] { return server.openConnections() == step.open; }, 2s))
                << server.openConnections() << " open";
        }
        // Closing the pool lets the next scenario start with no open connections.
        test::runTask(gateway.closeBrowsing());
        EXPECT_TRUE(test::waitUntil([&] { return server.openConnections() == 0; }));
    }
}

TEST_F(SessionPoolTest, EachSuccessfulRestoreIsRecorded)
{
    MailGateway gateway({}, options());
    for (const char *id : {"A", "B", "A", "B"})
        test::runTask(browse(gateway, account(QString::fromLatin1(id))));
    // The first A and B calls open sessions. The second A and B each take a parked session back,
    // giving two resumed events.
    EXPECT_EQ(resumed(), 2);
    // A restored session the server has dropped is replaced, silently.
    server.dropConnections();
    test::runTask(browse(gateway, account(QStringLiteral("A"))));
    EXPECT_EQ(resumed(), 2);
    EXPECT_EQ(server.logins(), 3);
    test::runTask(gateway.closeBrowsing());
}

TEST_F(SessionPoolTest, OperationsRunOneAtATimeInArrivalOrderAndCloseBrowsingTakesItsTurn)
{
    MailGateway gateway({}, options());
    QStringList order;
    async::SharedOutcome<bool> release;
    // The first body blocks on release after starting. The second and third operations, and the
    // close between them, queue behind it.
    auto first = gateway.imapBrowse(account(QStringLiteral("A")), [&](imap::ImapSession &session) -> QCoro::Task<int> {
        order << "first begins";
        co_await release;
        auto selecting = session.select(QStringLiteral("INBOX"));
        co_await std::move(selecting);
        order << "first ends";
        co_return 1;
    });
    auto second = gateway.imapBrowse(account(QStringLiteral("A")), [&](imap::ImapSession &) -> QCoro::Task<int> {
        order << "second runs";
        co_return 2;
    });
    // A named closure: the coroutine refers to it while it runs.
    auto closeAndNote = [&]() -> QCoro::Task<void> {
        auto running = gateway.closeBrowsing();
        co_await std::move(running);
        order << "closed";
    };
    auto closing = closeAndNote();
    auto third = gateway.imapBrowse(account(QStringLiteral("A")), [&](imap::ImapSession &) -> QCoro::Task<int> {
        order << "third runs";
        co_return 3;
    });
    // Waits until the first body has started before checking that exactly one connection is open.
    ASSERT_TRUE(test::waitUntil([&] { return !order.isEmpty(); }));
    EXPECT_EQ(server.openConnections(), 1);
    // Releasing the first body lets the queue drain in arrival order: the second, then the close,
    // then the third.
    release.setValue(true);
    EXPECT_EQ(test::runTask(std::move(first)), 1);
    EXPECT_EQ(test::runTask(std::move(second)), 2);
    test::runTask(std::move(closing));
    EXPECT_EQ(test::runTask(std::move(third)), 3);
    EXPECT_EQ(order, (QStringList{"first begins", "first ends", "second runs", "closed", "third runs"}));
    // The second shared the first's session; the third, after the close, had
    // to open a fresh one.
    EXPECT_EQ(server.connections(), 2);
    // No probe is made. The second reuses the session just used, and the third signs in on a fresh
    // connection after the close.
    EXPECT_EQ(server.noops(), 0);
    test::runTask(gateway.closeBrowsing());
}

TEST_F(SessionPoolTest, ParkLimitCountsDistinctImapAccounts)
{
    // Builds an account with the given id whose provider is microsoft_graph. These accounts do not
    // count toward the park limit.
    const auto graph = [](const QString &id) {
        ClientAccount::Fields fields = passwordAccount(QStringLiteral("h"), 993, false, "u", "p", id).fields();
        fields.oauthProvider = QStringLiteral("microsoft_graph");
        return ClientAccount(fields);
    };
    QList<ClientAccount> seven, threeAndGraph, duplicates;
    for (int i = 0; i < 7; ++i) {
        const QString id = QStringLiteral("id-%1").arg(i);
        seven << account(id);
        if (i < 3)
            threeAndGraph << account(id);
        else
            threeAndGraph << graph(id);
        // Ids 0 to 5 and then 0 again, each added twice, give six distinct accounts.
        duplicates << account(QStringLiteral("id-%1").arg(i % 6)) << account(QStringLiteral("id-%1").arg(i % 6));
    }
    MailGateway gateway({}, options());
    EXPECT_EQ(gateway.browsePool().parkLimit(), 5);
    // The limit is the count of distinct IMAP accounts, never below the default 5. Seven gives 7.
    // Three IMAP plus four Graph gives 5. Duplicates give 6. An empty list gives 5.
    const std::pair<QList<ClientAccount>, int> cases[] = {{seven, 7}, {threeAndGraph, 5}, {duplicates, 6}, {{}, 5}};
    for (const auto &[accounts, limit] : cases) {
        gateway.configureBrowseAccounts(accounts);
        EXPECT_EQ(gateway.browsePool().parkLimit(), limit);
    }
}

TEST_F(SessionPoolTest, DraftAndSettingsReadsAreProbedAndStartWithoutASelection)
{
    MailGateway gateway({}, options());
    ImapSessionPool &pool = gateway.browsePool();
    test::runTask(gateway.imapBrowse(account(QStringLiteral("A")), [&](imap::ImapSession &) -> QCoro::Task<void> {
        pool.rememberSelection(QStringLiteral("INBOX"), 7);
        co_return;
    }));
    EXPECT_EQ(pool.selectedFolder(), QStringLiteral("INBOX"));
    std::optional<QString> seen = QStringLiteral("(not run)");
    // The settings_history read runs on the pooled session: still one connection, with one NOOP
    // probe. It starts with no remembered selection, and whatever it remembers is cleared
    // afterwards.
    test::runTask(gateway.imap(account(QStringLiteral("A")), [&](imap::ImapSession &) -> QCoro::Task<void> {
        seen = pool.selectedFolder();
        pool.rememberSelection(QStringLiteral("Drafts"), 9);
        co_return;
    }, QStringLiteral("settings_history")));
    EXPECT_EQ(seen, std::nullopt);
    EXPECT_EQ(pool.selectedFolder(), std::nullopt) << "cleared after the body too";
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.noops(), 1) << "the pooled draft and settings reads verify the session";
    // An operation name outside that list runs on a session of its own.
    test::runTask(gateway.imap(account(QStringLiteral("A")), [](imap::ImapSession &) -> QCoro::Task<void> { co_return; },
                               QStringLiteral("draft_upload")));
    EXPECT_EQ(server.connections(), 2);
    EXPECT_TRUE(test::waitUntil([&] { return server.openConnections() == 1; })) << "the one-shot session is closed";
    // A switch clears the selection.
    pool.rememberSelection(QStringLiteral("INBOX"), 7);
    // Switching to account B clears the selection remembered for A.
    test::runTask(browse(gateway, account(QStringLiteral("B"))));
    EXPECT_EQ(pool.selectedFolder(), std::nullopt);
    test::runTask(gateway.closeBrowsing());
}

TEST(BrowseKey, EverySignInValueButNotTheNameChangesTheKey)
{
    const ClientAccount base = oauthAccount(QStringLiteral("imap.example.com"), 993, "google", "token-1");
    const QString key = ImapSessionPool::browseKey(base);
    const auto changed = [&](auto change) {
        ClientAccount::Fields fields = base.fields();
        change(fields);
        return ImapSessionPool::browseKey(ClientAccount(fields));
    };
    using F = ClientAccount::Fields;
    // Changing any sign-in field changes the key: id, host, port, STARTTLS, user, provider, access
    // token or authentication kind.
    EXPECT_NE(changed([](F &f) { f.id = "acct-2"; }), key);
    EXPECT_NE(changed([](F &f) { f.imapHost = "imap2.example.com"; }), key);
    EXPECT_NE(changed([](F &f) { f.imapPort = 143; }), key);
    EXPECT_NE(changed([](F &f) { f.imapStartTls = true; }), key);
    EXPECT_NE(changed([](F &f) { f.username = "bob"; }), key);
    EXPECT_NE(changed([](F &f) { f.oauthProvider = "microsoft"; }), key);
    EXPECT_NE(changed([](F &f) { f.oauthAccessToken = "token-2"; }), key);
    EXPECT_NE(changed([](F &f) { f.authentication = MailAuthentication::password; }), key);
    // The host is compared without case. Name, email, refresh token and expiry do not affect the
    // key.
    EXPECT_EQ(changed([](F &f) { f.imapHost = "IMAP.Example.COM"; }), key);
    EXPECT_EQ(changed([](F &f) { f.name = "Alice"; f.email = "a@example.org"; }), key);
    EXPECT_EQ(changed([](F &f) { f.oauthRefreshToken = "other"; f.oauthExpiresAtEpochSeconds = 9; }), key);
    // The key must not carry the access token's text.
    EXPECT_FALSE(key.contains(QLatin1String("token-1")));
}

} // namespace
} // namespace veltrano::gateway
