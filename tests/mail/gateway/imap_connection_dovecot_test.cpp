// Opening sessions against a real Dovecot on 127.0.0.2, where Dovecot treats
// the client (on 127.0.0.1) as remote: LOGIN only after TLS, and a greeting
// whose capabilities differ from the signed-in ones.

#include "support/dovecot_server.h"
#include "support/required_rig.h"
#include "gateway_test_support.h"

namespace veltrano::gateway {
namespace {

using namespace test_support;
using test::DovecotServer;

// Every test in the suite runs once per value, through INSTANTIATE_TEST_SUITE_P at the end.
enum class Tls { Implicit, StartTls };

class DovecotGatewayTest : public GatewayFixture, public ::testing::WithParamInterface<Tls> {
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        // The rig check comes before the server is built, so no DovecotServer is constructed when
        // isInstalled() is false.
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");
        DovecotServer::Options o;
        o.address = QStringLiteral("127.0.0.2");
        o.oauth = true;
        _server = std::make_unique<DovecotServer>(o);
        // Only good-token is registered, for alice. The expired-token and still-bad tokens sent
        // below are therefore refused by the server.
        _server->acceptToken(QStringLiteral("good-token"), QStringLiteral("alice"));
    }

    bool startTls() const { return GetParam() == Tls::StartTls; }
    // Each TLS mode has its own server port, so the account's port and its STARTTLS flag always
    // agree.
    quint16 port() const { return startTls() ? _server->startTlsPort() : _server->implicitTlsPort(); }
    ClientAccount password(const QString &secret) const
    {
        return passwordAccount(_server->host(), port(), startTls(), QStringLiteral("alice"), secret);
    }
    ClientAccount oauth(const QString &token) const
    {
        return oauthAccount(_server->host(), port(), QStringLiteral("google"), token, startTls());
    }
    // The gateway gets the server's client-side TLS settings, so both implicit TLS and STARTTLS
    // can complete their handshakes.
    MailGatewayOptions dovecotOptions() { return options(_server->clientTls()); }

    // Sign-ins the server saw: accepted ones and refused ones.
    int serverLines(const char *marker) const { return int(_server->log().count(QLatin1String(marker))); }

    std::unique_ptr<DovecotServer> _server;
};

// The signed-in session as a body sees it: encrypted, with the signed-in
// capabilities (UIDPLUS and MOVE are not in Dovecot's greeting).
auto inspect()
{
    // The answer is three 0/1 digits: encrypted, UIDPLUS, MOVE. "1 1 1" shows that the
    // capabilities came from after sign-in, not from the greeting.
    return [](imap::ImapSession &session) -> QCoro::Task<QString> {
        auto selecting = session.select(QStringLiteral("INBOX"));
        co_await std::move(selecting);
        co_return QStringLiteral("%1 %2 %3").arg(session.isEncrypted()).arg(session.hasCapability(u"UIDPLUS"))
            .arg(session.hasCapability(u"MOVE"));
    };
}

TEST_P(DovecotGatewayTest, APasswordIsAcceptedOrRefusedWithoutRetryOrCooldown)
{
    MailGateway gateway({}, dovecotOptions());
    EXPECT_EQ(test::runTask(gateway.imap(password(QStringLiteral("secret")), inspect())), QStringLiteral("1 1 1"));
    EXPECT_EQ(events(), (QList<Event>{{"imap_login_success", ""}}));

    // The wrong password gives the rejected outcome with no imap_login_cooldown event among its
    // three events.
    EXPECT_EQ(outcomeOf(gateway.imap(password(QStringLiteral("wrong")), inspect())), rejected());
    EXPECT_EQ(events().mid(1), (QList<Event>{{"imap_auth_response", "authenticationfailed"},
                                             {"imap_connection_stage_failure", "authenticate_rejected"},
                                             {"imap_failure", "transient"}}));
    // A rejected password starts no cooldown: the right one signs in at once.
    EXPECT_TRUE(policyAdmits(password(QStringLiteral("secret"))));
    // This third call passes the operation name draft_page and still signs in at once.
    EXPECT_EQ(test::runTask(gateway.imap(password(QStringLiteral("secret")), inspect(), QStringLiteral("draft_page"))),
              QStringLiteral("1 1 1"));
    // The server writes its log on its own schedule, hence the wait. Two Login lines are expected,
    // from the first and third calls.
    EXPECT_TRUE(test::waitUntil([&] { return serverLines("Login: user=<alice>") == 2; })) << _server->log().toStdString();
    EXPECT_EQ(serverLines("auth failed, 1 attempts"), 1) << _server->log().toStdString();
    const QByteArray log = logText();
    // Neither password nor the user name may appear in the gateway's log.
    EXPECT_FALSE(log.contains("secret") || log.contains("wrong") || log.contains("alice")) << log.toStdString();
}

TEST_P(DovecotGatewayTest, ARejectedTokenIsRefreshedOnceOnANewConnection)
{
    struct Case {
        const char *name;
        bool resolver;
        QString forcedToken;
        QList<bool> resolutions;
        QList<Event> events;
        Outcome outcome;
        int refusals; // sign-ins the server refused, each on a connection of its own
    };
    const QList<Event> refusedOnce = {{"imap_auth_response", "authenticationfailed"},
                                      {"imap_connection_stage_failure", "authenticate_rejected"}};
    const Event reauthorize{"oauth_imap_reauthorize", ""};
    // The resolver is first called with force false. After a refusal it is called with force true
    // and returns forcedToken. "refreshed token accepted": one refusal, then success. "refreshed
    // token refused": two refusals and a transient failure. "no resolver": one refusal and no
    // retry.
    const Case cases[] = {
        {"refreshed token accepted", true, "good-token", {false, true},
         refusedOnce + QList<Event>{reauthorize, {"imap_login_success", ""}}, Outcome{}, 1},
        {"refreshed token refused", true, "still-bad", {false, true},
         refusedOnce + QList<Event>{reauthorize} + refusedOnce + QList<Event>{{"imap_failure", "transient"}},
         rejected(), 2},
        {"no resolver", false, "", {}, refusedOnce + QList<Event>{{"imap_failure", "transient"}}, rejected(), 1},
    };
    // One server and its log serve every case, so refusals are counted as a running total. Each
    // case waits until the log reaches it: 1, then 3, then 4.
    int refused = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = events().size();
        QList<bool> resolutions;
        AccountResolver resolver;
        if (c.resolver) {
            resolver = [&](ClientAccount account, bool force) -> QCoro::Task<ClientAccount> {
                resolutions << force;
                // With force false the account comes back unchanged, still carrying expired-token.
                // The first sign-in of every case is therefore refused.
                co_return force ? withToken(account, c.forcedToken) : account;
            };
        }
        MailGateway gateway(resolver, dovecotOptions());
        auto operation = gateway.imap(oauth(QStringLiteral("expired-token")), inspect());
        EXPECT_EQ(outcomeOf(std::move(operation)), c.outcome);
        EXPECT_EQ(resolutions, c.resolutions);
        EXPECT_EQ(events().mid(before), c.events);
        refused += c.refusals;
        EXPECT_TRUE(test::waitUntil([&] { return serverLines("auth failed, 1 attempts") == refused; }))
            << _server->log().toStdString();
    }
    // Across all three cases only the refreshed good-token sign-in succeeds, so exactly one Login
    // line is expected.
    EXPECT_TRUE(test::waitUntil([&] { return serverLines("Login: user=<alice>") == 1; })) << _server->log().toStdString();
    const QByteArray log = logText();
    EXPECT_FALSE(log.contains("expired-token") || log.contains("good-token") || log.contains("still-bad"))
        << log.toStdString();
}

// The name generator gives each instantiated test an Implicit or StartTls suffix.
INSTANTIATE_TEST_SUITE_P(Tls, DovecotGatewayTest, ::testing::Values(Tls::Implicit, Tls::StartTls),
                         [](const auto &info) { return info.param == Tls::Implicit ? "Implicit" : "StartTls"; });

} // namespace
} // namespace veltrano::gateway
