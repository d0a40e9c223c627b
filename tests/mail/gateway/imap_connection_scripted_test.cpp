// Opening IMAP sessions and running operations against scripted peers: the
// paths a real server does not take on demand (a silent greeting, a greeting
// without capabilities, refusals with given texts, hostile answers).

#include "mail/gateway/imap_operation_failure.h"
#include "mail/sasl/yahoo_sasl.h"
#include "support/host_alias_proxy.h"
#include "support/scripted_peer.h"
#include "gateway_test_support.h"

namespace veltrano::gateway {
namespace {

using namespace test_support;
using test::ScriptedPeer;

// Both sentences are compared word for word with the message in the failure outcomes.
const QString kNoStartTls = QStringLiteral("This IMAP server does not offer STARTTLS.");
const QString kNotConnected = QStringLiteral("Microsoft signed you in, but Outlook could not connect the mailbox. "
                                             "Check that IMAP is enabled in Outlook settings, then try again later. "
                                             "If it continues, contact Microsoft Support.");


// A body that selects the inbox and gives its message count.
auto selectInbox()
{
    // The result is the EXISTS count of the selected inbox. The pooled half of the hostile-server
    // test relies on it to read back 3.
    return [](imap::ImapSession &session) -> QCoro::Task<quint32> {
        auto selecting = session.select(QStringLiteral("INBOX"));
        const imap::SelectedMailbox selected = co_await std::move(selecting);
        co_return selected.exists;
    };
}

// The greeting offers AUTH=PLAIN, so the client sends LOGIN as A0001. The OK carries capabilities,
// so no CAPABILITY command follows. Any command appended to this script starts at tag A0002.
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
        // A stalled script never finishes, so the check waits for the peer to note that the client
        // closed. Either way the transcript must show no unexpected client line.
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
    // The peer accepts TLS and then says nothing, so the client waits for a greeting that never
    // comes.
    ScriptedPeer silent("WAIT", test::ScriptedPeerOptions::implicitTls());
    MailGatewayOptions o = options();
    // The short step timeout ends the greeting wait quickly. The failure is a generic outcome with
    // connect_timeout and timeout events.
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
    // One greeting has no capability list and one has a list without STARTTLS. Both must end
    // before the client sends anything, with a non-transient MailFailure.
    for (const char *greeting : {"S: * OK ready", "S: * OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready"}) {
        SCOPED_TRACE(greeting);
        const qsizetype before = events().size();
        // The script ends after the greeting: anything the client sends
        // would be a mismatch.
        ScriptedPeer peer(QString::fromLatin1(greeting));
        MailGateway gateway({}, options());
        // The true argument makes this a STARTTLS account on a plain connection.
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
    // An empty access token fails at the authenticate_configuration stage as a non-transient
    // failure. Nothing is sent to the peer after its greeting.
    EXPECT_EQ(outcomeOf(std::move(operation)),
              (Outcome{"MailFailure", "The mail sign-in needs to be renewed.", false}));
    expectPlayed(peer);
    EXPECT_EQ(events(), (QList<Event>{{"imap_connection_stage_failure", "authenticate_configuration"},
                                      {"imap_failure", "mail_failure"}}));
}

TEST_F(ScriptedConnectionTest, RefusalsBecomeCategoriesCooldownsAndSentences)
{
    // The XOAUTH2 line the client must send: user, a \x01 separator, the bearer token, two closing
    // \x01 bytes, all base64-encoded.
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
    // The refusal text decides the category, the response-code event, the cooldown and the
    // outcome. "too many" has no bracketed code, so it is logged as unclassified yet still limited
    // with a cooldown. Only the plain rejection has no cooldown. The Microsoft-specific sentence
    // appears only when the account is Microsoft OAuth.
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
        // Each case gets a fresh policy on the shared clock, so a cooldown from the previous case
        // cannot defer this one.
        policy = std::make_shared<ImapLoginPolicy>(std::nullopt, clock);
        const qsizetype before = events().size();
        const QString exchange =
            c.microsoft ? "S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] ready\nC: A0001 AUTHENTICATE XOAUTH2 "
                              + QString::fromLatin1(xoauth2)
                        : QStringLiteral("S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\nC: A0001 LOGIN \"alice\" \"secret\"");
        // The refusal is the tagged A0001 answer to the sign-in line. The peer's script ends
        // there.
        ScriptedPeer peer(exchange + "\nS: A0001 " + c.refusal, test::ScriptedPeerOptions::implicitTls());
        int forced = 0;
        // The resolver counts forced refreshes. None of these refusals may lead to one.
        MailGateway gateway([&forced](ClientAccount account, bool force) -> QCoro::Task<ClientAccount> {
            forced += force;
            co_return account;
        }, options());
        const ClientAccount account = c.microsoft ? oauthAccount(peer.host(), peer.port(), "microsoft", "tok")
                                                  : passwordAccount(peer.host(), peer.port());
        EXPECT_EQ(outcomeOf(gateway.imap(account, selectInbox())), c.outcome);
        expectPlayed(peer);
        // Expected order: the auth response code, then the cooldown (if any), the stage failure
        // and the transient failure.
        QList<Event> expected{{"imap_auth_response", c.responseCode}};
        if (c.cooldown)
            expected.push_back({"imap_login_cooldown", c.category});
        expected.push_back({"imap_connection_stage_failure", c.category});
        expected.push_back({"imap_failure", "transient"});
        EXPECT_EQ(eventsAfter(before), expected);
        EXPECT_EQ(forced, 0) << "only a rejected OAuth sign-in is refreshed";
        // In a cooldown the second call is refused before connecting: the peer still counts one
        // connection, and only a deferred event and a transient failure are added.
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

TEST_F(ScriptedConnectionTest, EverySignInTakesTheCapabilitiesItsOkCarries)
{
    // The peer answers nothing it was not scripted for: a CAPABILITY after
    // an OK that carried the list would be a mismatch, also when the list is
    // the one the client already had.
    const QString greeting = QStringLiteral("IMAP4rev1 SASL-IR AUTH=PLAIN AUTH=XOAUTH2");
    const QString afterSignIn = QStringLiteral("IMAP4rev1 MOVE UIDPLUS");
    // The SASL PLAIN payload is NUL, user, NUL, password. The explicit length 13 keeps the leading
    // NUL bytes in the QByteArray.
    const QString plain = QString::fromLatin1(QByteArray("\0alice\0secret", 13).toBase64());
    const QString xoauth2 = QString::fromLatin1(QByteArray("user=alice\x01" "auth=Bearer tok\x01\x01").toBase64());
    const QString bearer = yahooBearerPayload(QStringLiteral("alice"), QStringLiteral("tok"));
    // Both Yahoo sign-ins ask for the list first.
    const QString yahooAsks = QStringLiteral("C: A0001 CAPABILITY\nS: * CAPABILITY IMAP4rev1 SASL-IR %1\n"
                                             "S: A0001 OK done\n");
    const auto ok = [](const char *tag, const QString &capabilities) {
        return QStringLiteral("S: %1 OK [CAPABILITY %2] signed in").arg(QLatin1String(tag), capabilities);
    };
    struct Case {
        const char *name;
        ClientAccount account;
        QString script; // after the greeting
        QString learnt; // the session's list afterwards
    };
    // The proxy lives for the whole loop. The Yahoo cases keep kYahooTestHost as their host name
    // and use the peer's port.
    test::HostAliasProxy proxy;
    const QString yahooHost = QString::fromLatin1(test::kYahooTestHost);
    const QString login = QStringLiteral("LOGIN \"alice\" \"secret\"\n");
    const Case cases[] = {
        {"LOGIN", passwordAccount("127.0.0.1", 0), "C: A0001 " + login + ok("A0001", greeting), greeting},
        {"XOAUTH2", oauthAccount("127.0.0.1", 0, "google", "tok"),
         "C: A0001 AUTHENTICATE XOAUTH2 " + xoauth2 + "\n" + ok("A0001", greeting), greeting},
        {"Yahoo SASL PLAIN", passwordAccount(yahooHost, 0),
         yahooAsks.arg("AUTH=PLAIN") + "C: A0002 AUTHENTICATE PLAIN " + plain + "\n" + ok("A0002", afterSignIn),
         afterSignIn},
        {"Yahoo LOGIN", passwordAccount(yahooHost, 0),
         yahooAsks.arg("AUTH=XOAUTH2") + "C: A0002 " + login + ok("A0002", afterSignIn), afterSignIn},
        {"Yahoo OAUTHBEARER", oauthAccount(yahooHost, 0, "yahoo", "tok"),
         yahooAsks.arg("AUTH=OAUTHBEARER") + "C: A0002 AUTHENTICATE OAUTHBEARER " + bearer + "\n"
             + ok("A0002", afterSignIn),
         afterSignIn},
        // Without the list in the OK the client asks for it.
        {"LOGIN, OK without the list", passwordAccount("127.0.0.1", 0),
         "C: A0001 " + login + "S: A0001 OK signed in\nC: A0002 CAPABILITY\nS: * CAPABILITY " + afterSignIn
             + "\nS: A0002 OK done",
         afterSignIn},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer("S: * OK [CAPABILITY " + greeting + "] ready\n" + c.script,
                          test::ScriptedPeerOptions::implicitTls());
        ClientAccount::Fields fields = c.account.fields();
        // Port 0 in the cases is replaced by the peer's port. The host is replaced too, except the
        // Yahoo host name, which is kept.
        fields.imapHost = fields.imapHost == yahooHost ? yahooHost : peer.host();
        fields.imapPort = peer.port();
        MailGateway gateway({}, options());
        QStringList learnt;
        auto operation =
            gateway.imap(ClientAccount(fields), [&learnt](imap::ImapSession &session) -> QCoro::Task<void> {
                learnt = session.capabilities();
                co_return;
            });
        EXPECT_EQ(outcomeOf(std::move(operation)), Outcome{});
        // The learnt list is compared upper-cased and split on spaces. For example, "IMAP4rev1
        // MOVE UIDPLUS" must come back as IMAP4REV1, MOVE, UIDPLUS.
        EXPECT_EQ(learnt, c.learnt.toUpper().split(QLatin1Char(' ')));
        expectPlayed(peer);
    }
}

TEST_F(ScriptedConnectionTest, CredentialsThatWouldBreakAProtocolLineAreRefusedBeforeConnecting)
{
    // The script "X" turns any client line into a mismatch. The zero connection counts at the end
    // show that the peer is never reached.
    ScriptedPeer peer("X", test::ScriptedPeerOptions::implicitTls());
    test::HostAliasProxy proxy;
    const QString yahooHost = QString::fromLatin1(test::kYahooTestHost);
    const Outcome refused{"MailFailure", "The mail credentials contain invalid characters.", false};
    // Each case puts CR, LF or NUL into a user, password or token across the LOGIN, XOAUTH2 and
    // Yahoo paths. Any of these would end or split the command line.
    const std::pair<const char *, ClientAccount> cases[] = {
        {"password with CR LF", passwordAccount(peer.host(), peer.port(), false, "alice", "secret\r\nA9 DELETE INBOX")},
        {"password with NUL",
         passwordAccount(peer.host(), peer.port(), false, "alice", QString::fromLatin1("se\0cret", 7))},
        {"user with NUL", passwordAccount(peer.host(), peer.port(), false, QString::fromLatin1("ali\0ce", 6))},
        {"Yahoo password with LF", passwordAccount(yahooHost, peer.port(), false, "alice", "secret\n")},
        {"Google token with LF", oauthAccount(peer.host(), peer.port(), "google", "tok\nen")},
        {"Microsoft token with CR", oauthAccount(peer.host(), peer.port(), "microsoft", "tok\ren")},
        {"Yahoo token with NUL", oauthAccount(yahooHost, peer.port(), "yahoo", QString::fromLatin1("tok\0en", 6))},
    };
    MailGateway gateway({}, options());
    for (const auto &[name, account] : cases) {
        SCOPED_TRACE(name);
        // Not transient: the pooled path does not retry it on a session of
        // its own, and the login policy starts no cooldown.
        EXPECT_EQ(outcomeOf(gateway.imap(account, selectInbox())), refused);
        // The pooled entry point refuses the same credentials with the same non-transient outcome.
        EXPECT_EQ(outcomeOf(gateway.imapBrowse(account, selectInbox(), QStringLiteral("read"))), refused);
        EXPECT_TRUE(policyAdmits(account));
    }
    // The peer and the alias proxy both count zero connections: the Yahoo cases are refused before
    // reaching either.
    EXPECT_EQ(peer.connectionCount(), 0);
    EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(ScriptedConnectionTest, AnAccountThatDoesNotValidateFailsBeforeAnyConnection)
{
    ScriptedPeer peer("X", test::ScriptedPeerOptions::implicitTls());
    // Three accounts, each broken in one field: a blank user name, a host with a path, then port
    // 0. Each later account copies the one before and fixes its fault.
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
        // Validation failures are non-transient FormatErrors. They are the same for the one-shot
        // call, the named draft_page call and the pooled path.
        const Outcome refused{"FormatError", sentence, false};
        EXPECT_EQ(outcomeOf(gateway.imap(account, selectInbox())), refused);
        EXPECT_EQ(outcomeOf(gateway.imap(account, selectInbox(), QStringLiteral("draft_page"))), refused);
        EXPECT_EQ(outcomeOf(gateway.imapBrowse(account, selectInbox(), QStringLiteral("read"))), refused);
    }
    EXPECT_EQ(peer.connectionCount(), 0);
    // No event is recorded for any of these nine refusals.
    EXPECT_EQ(events(), QList<Event>());
}

TEST_F(ScriptedConnectionTest, AGraphAccountNeverOpensAnImapSession)
{
    ScriptedPeer peer("X", test::ScriptedPeerOptions::implicitTls());
    MailGateway gateway({}, options());
    const ClientAccount graph = oauthAccount(peer.host(), peer.port(), "microsoft_graph", "tok");
    // A microsoft_graph account is refused for both the one-shot and the pooled path without
    // connecting. Each refusal records one mail_failure event.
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
    // Each answer follows SELECT INBOX. The literal announces 40000000 bytes and stops. A0009 is a
    // tag the client never sent, since SELECT went out as A0002.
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
        // The WAIT answer never arrives, so only that case needs a short operation limit. 300 ms
        // ends it; 30 s leaves the others room.
        o.operationLimit = c.answer == "WAIT" ? 300ms : 30s;
        // The script signs in, expects SELECT INBOX as A0002, then gives the hostile answer.
        const QString hostile = QString::fromLatin1(kSignedIn) + "C: A0002 SELECT INBOX\n" + c.answer;
        {
            const qsizetype before = events().size();
            ScriptedPeer peer(hostile, test::ScriptedPeerOptions::implicitTls());
            MailGateway gateway({}, o);
            EXPECT_EQ(outcomeOf(gateway.imap(passwordAccount(peer.host(), peer.port()), selectInbox())), c.outcome);
            expectPlayed(peer, c.answer == "WAIT");
            // mid(1) skips the login-success event and keeps only the failure type.
            EXPECT_EQ(eventsAfter(before).mid(1), (QList<Event>{{"imap_failure", c.failureType}}));
        }
        {
            // Pooled: the failure drops the session; the next operation
            // connects again and signs in anew.
            const qsizetype before = events().size();
            ScriptedPeer peer(hostile, test::ScriptedPeerOptions::implicitTls());
            // The peer's second connection signs in and selects normally with 3 EXISTS. The second
            // browse therefore returns 3 on a fresh session.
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
            // On the pooled path the failure is recorded as imap_read_failure, under the operation
            // name "read", between two logins.
            EXPECT_EQ(eventsAfter(before),
                      (QList<Event>{{"imap_login_success", ""}, {"imap_read_failure", c.failureType},
                                    {"imap_login_success", ""}}));
            // Closing the pool ends the second connection's session before the peer goes out of
            // scope.
            test::runTask(gateway.closeBrowsing());
        }
    }
}

} // namespace
} // namespace veltrano::gateway
