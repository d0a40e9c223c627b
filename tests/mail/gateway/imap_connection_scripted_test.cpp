// Opening IMAP sessions and running operations against scripted peers: the
// paths a real server does not take on demand (a silent greeting, a greeting
// without capabilities, refusals with given texts, hostile answers).

#include "mail/gateway/imap_operation_failure.h"
#include "support/scripted_peer.h"
#include "gateway_test_support.h"

namespace veltrano::gateway {
namespace {

using namespace test_support;
using test::ScriptedPeer;

const QString kNoStartTls = QStringLiteral("This IMAP server does not offer STARTTLS.");
const QString kNotConnected = QStringLiteral("Microsoft signed you in, but Outlook could not connect the mailbox. "
                                             "Check that IMAP is enabled in Outlook settings, then try again later. "
                                             "If it continues, contact Microsoft Support.");


// A body that selects the inbox and gives its message count.
auto selectInbox()
{
    return [](imap::ImapSession &session) -> QCoro::Task<quint32> {
        auto selecting = session.select(QStringLiteral("INBOX"));
        const imap::SelectedMailbox selected = co_await std::move(selecting);
        co_return selected.exists;
    };
}

const char kSignedIn[] = R"(
    S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready
    C: A0001 LOGIN "alice" "secret"
    S: A0001 OK [CAPABILITY IMAP4rev1 MOVE UIDPLUS] signed in
)";

class ScriptedConnectionTest : public GatewayFixture {
protected:
    // A peer left stalled at WAIT never finishes its script; it must still
    // have heard nothing it did not expect.
    void expectPlayed(ScriptedPeer &peer, bool stalled = false)
    {
        if (stalled)
            EXPECT_TRUE(test::waitUntil([&] { return peer.transcript().contains("# client closed"); }));
        else
            EXPECT_TRUE(peer.waitForFinished()) << peer.transcript().toStdString();
        EXPECT_EQ(peer.mismatches(), QStringList()) << peer.transcript().toStdString();
    }

    // The events after the first `skip`.
    QList<Event> eventsAfter(qsizetype skip) { return events().mid(skip); }
};

TEST_F(ScriptedConnectionTest, ASilentGreetingTimesOutAsAConnectionFailure)
{
    ScriptedPeer silent("WAIT", test::ScriptedPeerOptions::implicitTls());
    MailGatewayOptions o = options();
    o.stepTimeout = 300ms;
    MailGateway gateway({}, o);
    bool ran = false;
    const ClientAccount account = passwordAccount(silent.host(), silent.port());
    auto operation = gateway.imap(account, [&](imap::ImapSession &) -> QCoro::Task<void> {
        ran = true;
        co_return;
    });
    EXPECT_EQ(outcomeOf(std::move(operation)), generic());
    EXPECT_FALSE(ran);
    // The category reaches the policy (and the event); it starts no cooldown.
    EXPECT_EQ(events(), (QList<Event>{{"imap_connection_stage_failure", "connect_timeout"}, {"imap_failure", "timeout"}}));
    EXPECT_TRUE(policyAdmits(account));
}

TEST_F(ScriptedConnectionTest, AStartTlsAccountNeedsStartTlsInTheGreeting)
{
    for (const char *greeting : {"S: * OK ready", "S: * OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready"}) {
        SCOPED_TRACE(greeting);
        const qsizetype before = events().size();
        // The script ends after the greeting: anything the client sends
        // would be a mismatch.
        ScriptedPeer peer(QString::fromLatin1(greeting));
        MailGateway gateway({}, options());
        auto operation = gateway.imap(passwordAccount(peer.host(), peer.port(), true), selectInbox());
        EXPECT_EQ(outcomeOf(std::move(operation)), (Outcome{"MailFailure", kNoStartTls, false}));
        expectPlayed(peer);
        EXPECT_EQ(eventsAfter(before), (QList<Event>{{"imap_connection_stage_failure", "starttls_configuration"},
                                                     {"imap_failure", "mail_failure"}}));
    }
}

TEST_F(ScriptedConnectionTest, AnOAuthAccountWithoutAnAccessTokenSendsNoCredentials)
{
    // Valid (it has a refresh token), but nothing to sign in with.
    ScriptedPeer peer("S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] ready", test::ScriptedPeerOptions::implicitTls());
    MailGateway gateway({}, options());
    auto operation = gateway.imap(oauthAccount(peer.host(), peer.port(), "google", QString()), selectInbox());
    EXPECT_EQ(outcomeOf(std::move(operation)),
              (Outcome{"MailFailure", "The mail sign-in needs to be renewed.", false}));
    expectPlayed(peer);
    EXPECT_EQ(events(), (QList<Event>{{"imap_connection_stage_failure", "authenticate_configuration"},
                                      {"imap_failure", "mail_failure"}}));
}

TEST_F(ScriptedConnectionTest, RefusalsBecomeCategoriesCooldownsAndSentences)
{
    const QByteArray xoauth2 = QByteArray("user=alice\x01" "auth=Bearer tok\x01\x01").toBase64();
    struct Case {
        const char *name;
        bool microsoft; // a Microsoft OAuth account signing in with XOAUTH2
        QString refusal;
        QString category;
        QString responseCode;
        bool cooldown;
        Outcome outcome;
    };
    const Case cases[] = {
        {"rejected", false, "NO [AUTHENTICATIONFAILED] Authentication failed.", "authenticate_rejected",
         "authenticationfailed", false, rejected()},
        {"alert and limit", false, "NO [ALERT] [LIMIT] Too many sign-ins, slow down", "authenticate_limited", "limit",
         true, unavailable()},
        {"too many", false, "NO too many connections from your address", "authenticate_limited", "unclassified", true,
         unavailable()},
        {"unavailable", false, "NO [UNAVAILABLE] Back soon", "authenticate_unavailable", "unavailable", true,
         unavailable()},
        {"syntax", false, "BAD command unknown", "authenticate_provider_error", "unclassified", true, unavailable()},
        {"not connected", true, "NO User is authenticated but not connected.", "authenticate_provider_error",
         "unclassified", true, {"MailFailure", kNotConnected, true}},
        // Only a Microsoft account is told about its provider's mailbox.
        {"not connected, not Microsoft", false, "NO User is authenticated but not connected.",
         "authenticate_provider_error", "unclassified", true, unavailable()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        policy = std::make_shared<ImapLoginPolicy>(std::nullopt, clock);
        const qsizetype before = events().size();
        const QString exchange =
            c.microsoft ? "S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] ready\nC: A0001 AUTHENTICATE XOAUTH2 "
                              + QString::fromLatin1(xoauth2)
                        : QStringLiteral("S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\nC: A0001 LOGIN \"alice\" \"secret\"");
        ScriptedPeer peer(exchange + "\nS: A0001 " + c.refusal, test::ScriptedPeerOptions::implicitTls());
        int forced = 0;
        MailGateway gateway([&forced](ClientAccount account, bool force) -> QCoro::Task<ClientAccount> {
            forced += force;
            co_return account;
        }, options());
        const ClientAccount account = c.microsoft ? oauthAccount(peer.host(), peer.port(), "microsoft", "tok")
                                                  : passwordAccount(peer.host(), peer.port());
        EXPECT_EQ(outcomeOf(gateway.imap(account, selectInbox())), c.outcome);
        expectPlayed(peer);
        QList<Event> expected{{"imap_auth_response", c.responseCode}};
        if (c.cooldown)
            expected.push_back({"imap_login_cooldown", c.category});
        expected.push_back({"imap_connection_stage_failure", c.category});
        expected.push_back({"imap_failure", "transient"});
        EXPECT_EQ(eventsAfter(before), expected);
        EXPECT_EQ(forced, 0) << "only a rejected OAuth sign-in is refreshed";
        if (c.cooldown) {
            // During the cooldown the policy refuses before any connection.
            EXPECT_EQ(outcomeOf(gateway.imap(account, selectInbox())), unavailable());
            EXPECT_EQ(peer.connectionCount(), 1);
            EXPECT_EQ(events().mid(before + expected.size()),
                      (QList<Event>{{"imap_login_deferred", "provider_cooldown"}, {"imap_failure", "transient"}}));
        } else {
            EXPECT_TRUE(policyAdmits(account));
        }
        EXPECT_FALSE(logText().contains("secret")) << "no password in the log";
    }
}

TEST_F(ScriptedConnectionTest, AnAccountThatDoesNotValidateFailsBeforeAnyConnection)
{
    ScriptedPeer peer("X", test::ScriptedPeerOptions::implicitTls());
    ClientAccount::Fields noUser = passwordAccount(peer.host(), peer.port()).fields();
    noUser.username = QStringLiteral("  ");
    ClientAccount::Fields badHost = noUser;
    badHost.username = QStringLiteral("alice");
    badHost.imapHost = QStringLiteral("imap.example.com/inbox");
    ClientAccount::Fields badPort = badHost;
    badPort.imapHost = peer.host();
    badPort.imapPort = 0;
    const std::pair<ClientAccount, QString> cases[] = {
        {ClientAccount(noUser), "Enter a valid email, username, display name, and sign-in credential."},
        {ClientAccount(badHost), "Server names must be hostnames, without a URL or path."},
        {ClientAccount(badPort), "Server ports must be between 1 and 65535."},
    };
    MailGateway gateway({}, options());
    for (const auto &[account, sentence] : cases) {
        SCOPED_TRACE(sentence.toStdString());
        const Outcome refused{"FormatError", sentence, false};
        EXPECT_EQ(outcomeOf(gateway.imap(account, selectInbox())), refused);
        EXPECT_EQ(outcomeOf(gateway.imap(account, selectInbox(), QStringLiteral("draft_page"))), refused);
        EXPECT_EQ(outcomeOf(gateway.imapBrowse(account, selectInbox(), QStringLiteral("read"))), refused);
    }
    EXPECT_EQ(peer.connectionCount(), 0);
    EXPECT_EQ(events(), QList<Event>());
}

TEST_F(ScriptedConnectionTest, AGraphAccountNeverOpensAnImapSession)
{
    ScriptedPeer peer("X", test::ScriptedPeerOptions::implicitTls());
    MailGateway gateway({}, options());
    const ClientAccount graph = oauthAccount(peer.host(), peer.port(), "microsoft_graph", "tok");
    const Outcome refused{"MailFailure", "This Microsoft account needs the Graph mailbox connection.", false};
    EXPECT_EQ(outcomeOf(gateway.imap(graph, selectInbox())), refused);
    EXPECT_EQ(outcomeOf(gateway.imapBrowse(graph, selectInbox())), refused);
    EXPECT_EQ(peer.connectionCount(), 0);
    EXPECT_EQ(events(), (QList<Event>{{"imap_failure", "mail_failure"}, {"imap_failure", "mail_failure"}}));
}

TEST_F(ScriptedConnectionTest, AHostileServerCostsItsSessionNeverTheProcess)
{
    struct Case {
        const char *name;
        QString answer; // to SELECT INBOX
        Outcome outcome;
        QString failureType;
    };
    const Case cases[] = {
        {"malformed answer", "S: )))", formatFailure(), "format"},
        {"oversized literal", "S: * 1 FETCH (BODY[] {40000000}", formatFailure(), "format"},
        {"BYE mid-command", "S: * BYE going down", generic(), "protocol"},
        {"answer never comes", "WAIT", generic(), "timeout"},
        {"tagged answer of another command", "S: A0009 OK selected", formatFailure(), "format"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the silent server should meet the limit; the others get time
        // enough for a loaded machine.
        MailGatewayOptions o = options();
        o.operationLimit = c.answer == "WAIT" ? 300ms : 30s;
        const QString hostile = QString::fromLatin1(kSignedIn) + "C: A0002 SELECT INBOX\n" + c.answer;
        {
            const qsizetype before = events().size();
            ScriptedPeer peer(hostile, test::ScriptedPeerOptions::implicitTls());
            MailGateway gateway({}, o);
            EXPECT_EQ(outcomeOf(gateway.imap(passwordAccount(peer.host(), peer.port()), selectInbox())), c.outcome);
            expectPlayed(peer, c.answer == "WAIT");
            EXPECT_EQ(eventsAfter(before).mid(1), (QList<Event>{{"imap_failure", c.failureType}}));
        }
        {
            // Pooled: the failure drops the session; the next operation
            // connects again and signs in anew.
            const qsizetype before = events().size();
            ScriptedPeer peer(hostile, test::ScriptedPeerOptions::implicitTls());
            peer.addConnection(QString::fromLatin1(kSignedIn) + R"(
                C: A0002 SELECT INBOX
                S: * 3 EXISTS
                S: A0002 OK [READ-WRITE] selected
            )");
            MailGateway gateway({}, o);
            const ClientAccount account = passwordAccount(peer.host(), peer.port());
            EXPECT_EQ(outcomeOf(gateway.imapBrowse(account, selectInbox(), QStringLiteral("read"))), c.outcome);
            EXPECT_EQ(test::runTask(gateway.imapBrowse(account, selectInbox(), QStringLiteral("read"))), 3u);
            expectPlayed(peer, c.answer == "WAIT");
            EXPECT_EQ(peer.connectionCount(), 2);
            EXPECT_EQ(eventsAfter(before),
                      (QList<Event>{{"imap_login_success", ""}, {"imap_read_failure", c.failureType},
                                    {"imap_login_success", ""}}));
            test::runTask(gateway.closeBrowsing());
        }
    }
}

} // namespace
} // namespace veltrano::gateway
