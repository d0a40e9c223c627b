#include "mail/oauth/oauth_token_client.h"

#include "diagnostics/diagnostic_log.h"
#include "domain/client_account.h"

#include "mail/oauth/oauth_failure.h"
#include "mail/oauth/public_client.h"
#include "support/manual_clock.h"
#include "support/async_test.h"
#include "support/failure_of.h"
#include "support/https_fake.h"
#include "support/qt_printers.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace veltrano {
namespace {

using test::failureOf;
using test::HttpsFake;
using test::TestCertificates;
using Reply = HttpsFake::Reply;

const QString kMicrosoftToken = QStringLiteral("/common/oauth2/v2.0/token");
const QString kGoogleToken = QStringLiteral("/token");
const QUrl kLoopback(QStringLiteral("http://127.0.0.1:4711/oauth/google"));
const QString kVerifier(43, QLatin1Char('v'));

QByteArray tokenJson(const QByteArray &expiresIn = "3600", const QByteArray &type = "\"Bearer\"",
                     const QByteArray &refresh = "\"new-refresh\"")
{
    QByteArray text = R"({"access_token":"new-access","token_type":)" + type + R"(,"expires_in":)" + expiresIn;
    if (!refresh.isEmpty())
        text += R"(,"refresh_token":)" + refresh;
    return text + R"(,"scope":"ignored"})";
}

class TokenClientTest : public ::testing::Test {
protected:
    HttpsFake fake;
    test::ScopedServiceSettings settings{fake.serviceSettings()};
    ManualClock clock;

    OAuthTokenClient client(OAuthTransportLimits limits = {5s, 5s, 5s}) const
    {
        return OAuthTokenClient(std::make_shared<IoOAuthFormTransport>(TestCertificates::instance().clientConfiguration(), limits),
                                clock);
    }
    ProviderOAuthTokens refresh(const OAuthTokenClient &tokenClient, const QString &refreshToken = QStringLiteral("old-refresh"))
    {
        return test::runTask(tokenClient.refresh(QStringLiteral("client"), OAuthProviderConfiguration::microsoft(), refreshToken));
    }
    ProviderOAuthTokens refresh() { return refresh(client()); }
    OAuthFailure refreshFailure()
    {
        return failureOf<OAuthFailure>([this] { refresh(); }).value();
    }
    void answer(const Reply &reply) { fake.route("POST", kMicrosoftToken, reply); }
    qint64 now() const { return clock.now().toSecsSinceEpoch(); }
};

TEST_F(TokenClientTest, ExpiresInMustBeAnIntegerFromOneMinuteToOneDay)
{
    const std::pair<QByteArray, bool> cases[] = {
        {"59", false}, {"60", true}, {"86400", true}, {"86401", false}, {"\"3600\"", false},
        {"3600.0", false}, {"-60", false}, {"18446744073709551615", false}, {"null", false},
    };
    for (const auto &[expiresIn, accepted] : cases) {
        SCOPED_TRACE(expiresIn.toStdString());
        answer(Reply::json(200, tokenJson(expiresIn)));
        if (accepted) {
            const ProviderOAuthTokens tokens = refresh();
            EXPECT_EQ(tokens.accessToken, "new-access");
            EXPECT_EQ(tokens.refreshToken, "new-refresh");
            EXPECT_EQ(tokens.expiresAtEpochSeconds, now() + expiresIn.toLongLong());
        } else {
            const OAuthFailure failure = refreshFailure();
            EXPECT_EQ(failure.message(), "The provider returned invalid sign-in data.");
            EXPECT_EQ(failure.code(), "oauth_failure");
        }
    }
}

TEST_F(TokenClientTest, TokenTypeIsBearerInAnyLetterCaseAndTokensAreBounded)
{
    for (const QByteArray type : {"\"bearer\"", "\"BEARER\"", "\"bEaReR\""}) {
        answer(Reply::json(200, tokenJson("3600", type)));
        EXPECT_EQ(refresh().accessToken, "new-access") << type.toStdString();
    }
    const QByteArray longest(16'384, 'a');
    answer(Reply::json(200, R"({"access_token":")" + longest + R"(","token_type":"bearer","expires_in":60})"));
    EXPECT_EQ(refresh().accessToken.size(), 16'384);

    const QByteArray refused[] = {
        tokenJson("3600", "\"mac\""),
        tokenJson("3600", "\"bearer \""),
        tokenJson("3600", "1"),
        R"({"token_type":"bearer","expires_in":60})",
        R"({"access_token":"","token_type":"bearer","expires_in":60})",
        R"({"access_token":")" + longest + R"(a","token_type":"bearer","expires_in":60})",
        R"({"access_token":7,"token_type":"bearer","expires_in":60})",
        tokenJson("60", "\"bearer\"", "\"\""),
        tokenJson("60", "\"bearer\"", "5"),
    };
    for (const QByteArray &body : refused) {
        SCOPED_TRACE(body.left(80).toStdString());
        answer(Reply::json(200, body));
        EXPECT_EQ(refreshFailure().message(), "The provider returned invalid sign-in data.");
    }
}

TEST_F(TokenClientTest, MissingRefreshTokenKeepsTheOldOneOnRefreshButFailsACodeExchange)
{
    answer(Reply::json(200, tokenJson("3600", "\"bearer\"", "")));
    EXPECT_EQ(refresh().refreshToken, "old-refresh");
    answer(Reply::json(200, tokenJson("3600", "\"bearer\"", "null")));
    EXPECT_EQ(refresh().refreshToken, "old-refresh");

    const OAuthFailure failure = failureOf<OAuthFailure>([this] {
        test::runTask(client().exchangeCode(QStringLiteral("client"), QStringLiteral("code"), kVerifier,
                                            OAuthProviderConfiguration::microsoft(), kLoopback));
    }).value();
    EXPECT_EQ(failure.message(), "The provider returned invalid sign-in data.");
}

TEST_F(TokenClientTest, ProviderAnswersMapToMessagesAndCodes)
{
    struct Case {
        const char *name;
        Reply reply;
        const char *message;
        const char *code;
    };
    const char *notRenewed = "The provider did not renew mail sign-in.";
    const Case cases[] = {
        {"invalid_grant", Reply::json(400, R"({"error":"invalid_grant","error_description":"secret detail"})"), notRenewed,
         "invalid_grant"},
        {"every RFC code", Reply::json(503, R"({"error":"temporarily_unavailable"})"), notRenewed, "temporarily_unavailable"},
        {"unknown error", Reply::json(400, R"({"error":"invalid_thing"})"), notRenewed, "http_400"},
        {"error not a text", Reply::json(400, R"({"error":["invalid_grant"]})"), notRenewed, "http_400"},
        {"HTML error page", Reply(400).header("Content-Type", "text/html").body("<html>nope</html>"), notRenewed, "http_400"},
        {"302", Reply::redirect(302, QStringLiteral("https://localhost/elsewhere")), notRenewed, "http_302"},
        {"201 with tokens", Reply::json(201, tokenJson()), notRenewed, "http_201"},
        {"200 array", Reply::json(200, "[1,2]"), "The provider returned invalid sign-in data.", "oauth_failure"},
        {"200 not JSON", Reply(200).body("access_token=x"), "The provider sign-in service is unavailable.", "oauth_failure"},
        {"200 not UTF-8", Reply(200).body("{\"a\":\"\xff\"}"), "The provider sign-in service is unavailable.", "oauth_failure"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.reply);
        const qsizetype before = fake.requests().size();
        const OAuthFailure failure = refreshFailure();
        EXPECT_EQ(failure.message(), QLatin1String(c.message));
        EXPECT_EQ(failure.code(), QLatin1String(c.code));
        EXPECT_EQ(fake.requests().size(), before + 1); // nothing followed or retried
    }
}

TEST_F(TokenClientTest, ResponseOf64KiBIsReadAndOneByteMoreFails)
{
    QByteArray body = tokenJson();
    body += QByteArray(65'536 - body.size(), ' ');
    answer(Reply::json(200, body).inChunks(16'000, 5ms));
    EXPECT_EQ(refresh().accessToken, "new-access");

    answer(Reply::json(200, body + ' ').inChunks(16'000, 5ms));
    EXPECT_EQ(refreshFailure().message(), "The provider response was too large.");
    answer(Reply::json(400, body + ' '));
    EXPECT_EQ(refreshFailure().message(), "The provider response was too large.");
}

TEST_F(TokenClientTest, StallsAndBrokenConnectionsAreUnavailable)
{
    // The trickle keeps every chunk inside its wait; only the total ends it
    // (the answer would take 12 s).
    const OAuthTransportLimits shortWaits{2s, 300ms, 300ms, 900ms};
    for (const Reply &reply : {Reply::json(200, tokenJson()).stallBeforeHead(), Reply::json(200, tokenJson()).stallAfterBodyBytes(10),
                               Reply::json(200, tokenJson()).inChunks(1, 100ms)}) {
        answer(reply);
        const OAuthFailure failure = failureOf<OAuthFailure>([&] { refresh(client(shortWaits)); }).value();
        EXPECT_EQ(failure.message(), "The provider sign-in service is unavailable.");
    }

    HttpsFake untrusted(TestCertificates::Identity::Untrusted);
    untrusted.route("POST", kMicrosoftToken, Reply::json(200, tokenJson()));
    {
        test::ScopedServiceSettings elsewhere(untrusted.serviceSettings());
        EXPECT_EQ(refreshFailure().message(), "The provider sign-in service is unavailable.");
        EXPECT_TRUE(untrusted.requests().isEmpty());
    }
    ServiceSettings closed = fake.serviceSettings();
    {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        closed.microsoftLogin.setPort(server.serverPort());
    }
    test::ScopedServiceSettings nowhere(closed);
    EXPECT_EQ(refreshFailure().message(), "The provider sign-in service is unavailable.");
}

TEST_F(TokenClientTest, TokenEndpointMustBeHttpsWithoutUserInformation)
{
    const IoOAuthFormTransport transport(TestCertificates::instance().clientConfiguration());
    for (const QString &uri : {fake.url(kMicrosoftToken).toString().replace(QStringLiteral("https:"), QStringLiteral("http:")),
                               QStringLiteral("https://user:pass@localhost:%1/token").arg(fake.port())}) {
        SCOPED_TRACE(uri.toStdString());
        const OAuthFailure failure = failureOf<OAuthFailure>([&] { test::runTask(transport.post(QUrl(uri), {})); }).value();
        EXPECT_EQ(failure.message(), "The provider sign-in service is not secure.");
    }
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(TokenClientTest, FormsCarryScopeForMicrosoftAndTheSecretForGoogle)
{
    answer(Reply::json(200, tokenJson()));
    fake.route("POST", kGoogleToken, Reply::json(200, tokenJson()));
    const OAuthTokenClient tokenClient = client();
    test::runTask(tokenClient.exchangeCode(QStringLiteral("ms-client"), QStringLiteral("the code"), kVerifier,
                                           OAuthProviderConfiguration::microsoftGraph(),
                                           QUrl(QStringLiteral("veltrano://oauth/microsoft")), QStringLiteral("ignored")));
    test::runTask(tokenClient.exchangeCode(QStringLiteral("g-client"), QStringLiteral("g-code"), kVerifier,
                                           OAuthProviderConfiguration::google(), kLoopback, QStringLiteral("g-secret")));
    test::runTask(tokenClient.refresh(QStringLiteral("g-client"), OAuthProviderConfiguration::google(),
                                      QStringLiteral("r+1/=é"), QStringLiteral("g-secret")));
    test::runTask(tokenClient.refresh(QStringLiteral("g-client"), OAuthProviderConfiguration::google(), QStringLiteral("r2")));

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 4);
    const auto fields = [](const HttpsFake::Request &request) {
        QStringList out;
        for (const auto &[name, value] : request.form().queryItems(QUrl::FullyDecoded))
            out << name + QLatin1Char('=') + value;
        return out;
    };
    EXPECT_EQ(requests[0].path, kMicrosoftToken);
    EXPECT_EQ(requests[0].header("content-type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    EXPECT_EQ(fields(requests[0]),
              (QStringList{"client_id=ms-client", "grant_type=authorization_code", "code=the code",
                           "redirect_uri=veltrano://oauth/microsoft", "code_verifier=" + kVerifier,
                           "scope=Mail.ReadWrite Mail.Send User.Read offline_access"}));
    EXPECT_EQ(requests[1].path, kGoogleToken);
    EXPECT_EQ(fields(requests[1]),
              (QStringList{"client_id=g-client", "grant_type=authorization_code", "code=g-code",
                           "redirect_uri=http://127.0.0.1:4711/oauth/google", "code_verifier=" + kVerifier,
                           "client_secret=g-secret"}));
    EXPECT_EQ(fields(requests[2]), (QStringList{"client_id=g-client", "grant_type=refresh_token",
                                                QStringLiteral("refresh_token=r+1/=é"), "client_secret=g-secret"}));
    EXPECT_EQ(fields(requests[3]), (QStringList{"client_id=g-client", "grant_type=refresh_token", "refresh_token=r2"}));
}

TEST_F(TokenClientTest, InvalidInputsFailBeforeAnythingIsSent)
{
    const OAuthTokenClient tokenClient = client();
    const auto google = OAuthProviderConfiguration::google();
    const auto microsoft = OAuthProviderConfiguration::microsoft();
    const auto exchange = [&](QString clientId, QString code, QString verifier, OAuthProviderConfiguration provider,
                              QString secret = {}) {
        return failureOf<OAuthFailure>([&] {
            test::runTask(tokenClient.exchangeCode(clientId, code, verifier, provider, kLoopback, secret));
        }).value().message();
    };
    const auto renew = [&](QString clientId, QString token, OAuthProviderConfiguration provider, QString secret = {}) {
        return failureOf<OAuthFailure>([&] { test::runTask(tokenClient.refresh(clientId, provider, token, secret)); }).value().message();
    };
    const QString c = QStringLiteral("client");
    EXPECT_EQ(exchange(QStringLiteral(" "), QStringLiteral("x"), kVerifier, microsoft), "The mail sign-in configuration is invalid.");
    EXPECT_EQ(exchange(c, {}, kVerifier, microsoft), "The mail sign-in code is invalid.");
    EXPECT_EQ(exchange(c, QString(8'193, QLatin1Char('c')), kVerifier, microsoft), "The mail sign-in code is invalid.");
    EXPECT_EQ(exchange(c, QStringLiteral("x"), kVerifier.left(42), microsoft), "The mail sign-in code is invalid.");
    EXPECT_EQ(exchange(c, QStringLiteral("x"), kVerifier, google, QString(513, QLatin1Char('s'))),
              "The mail sign-in configuration is invalid.");
    EXPECT_EQ(renew(QStringLiteral(" \t"), QStringLiteral("r"), microsoft), "The saved mail sign-in cannot be renewed.");
    EXPECT_EQ(renew(c, {}, microsoft), "The saved mail sign-in cannot be renewed.");
    EXPECT_EQ(renew(c, QString(16'385, QLatin1Char('r')), microsoft), "The saved mail sign-in cannot be renewed.");
    EXPECT_EQ(renew(c, QStringLiteral("r"), google, QString(513, QLatin1Char('s'))), "The saved mail sign-in cannot be renewed.");
    EXPECT_TRUE(fake.requests().isEmpty());
}

// Every Qt message while alive (warnings of the HTTPS stack, failures
// reported by spawned tasks).
class MessageCapture {
public:
    MessageCapture() { _previous = qInstallMessageHandler(&MessageCapture::handle); }
    ~MessageCapture() { qInstallMessageHandler(_previous); }
    static QStringList &messages()
    {
        static QStringList all;
        return all;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message) { messages() << message; }
    QtMessageHandler _previous = nullptr;
};

TEST_F(TokenClientTest, NoTokenCodeOrSecretReachesLogsOrMessages)
{
    QTemporaryDir support;
    DiagnosticLog::setSupportFolder(support.path());
    MessageCapture capture;
    QStringList shown;
    const OAuthTokenClient tokenClient = client({2s, 300ms, 300ms});
    const auto google = OAuthProviderConfiguration::google();

    fake.route("POST", kGoogleToken, Reply::json(200, R"({"access_token":"SECRET-ACCESS","token_type":"bearer",)"
                                                      R"("expires_in":3600,"refresh_token":"SECRET-REFRESH"})"));
    test::runTask(tokenClient.exchangeCode(QStringLiteral("SECRET-CLIENT-ID"), QStringLiteral("SECRET-CODE"),
                                           QStringLiteral("SECRET-VERIFIER-") + kVerifier, google, kLoopback,
                                           QStringLiteral("SECRET-CLIENT-SECRET")));
    const Reply failures[] = {
        Reply::json(400, R"({"error":"invalid_grant","error_description":"SECRET-DESCRIPTION"})"),
        Reply(200).body("SECRET-NOT-JSON"),
        Reply::json(200, R"({"access_token":"SECRET-ACCESS","token_type":"mac","expires_in":3600})"),
        Reply(200).body("SECRET-STALL").stallBeforeHead(),
    };
    for (const Reply &reply : failures) {
        fake.route("POST", kGoogleToken, reply);
        shown << failureOf<OAuthFailure>([&] {
                     test::runTask(tokenClient.refresh(QStringLiteral("SECRET-CLIENT-ID"), google,
                                                       QStringLiteral("SECRET-REFRESH"), QStringLiteral("SECRET-CLIENT-SECRET")));
                 }).value().message();
    }
    test::runTask(DiagnosticLog::flush());
    QFile log(DiagnosticLog::logFilePath());
    const QString logged = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    DiagnosticLog::setSupportFolder(QString());

    EXPECT_EQ(fake.requests().size(), 5);
    for (const QString &text : shown + MessageCapture::messages() + QStringList{logged})
        EXPECT_FALSE(text.contains(QLatin1String("SECRET"))) << text.toStdString();
}

TEST(PublicClient, RedirectUrisAndClientIds)
{
    const QString accepted[] = {
        QStringLiteral("http://localhost:5555/oauth/google"), QStringLiteral("http://127.0.0.1:1234/cb"),
        QStringLiteral("http://[::1]/cb"), QStringLiteral("HTTP://LocalHost/cb"), QStringLiteral("https://example.com/cb"),
        QStringLiteral("veltrano://oauth/microsoft"), QStringLiteral("com.example.app:/callback"),
    };
    for (const QString &uri : accepted)
        EXPECT_NO_THROW(validatePublicClient(QStringLiteral("id"), QUrl(uri))) << uri.toStdString();
    const QString refused[] = {
        QStringLiteral("http://example.com/cb"), QStringLiteral("http://127.0.0.2/cb"), QStringLiteral("http://localhost/cb?x=1"),
        QStringLiteral("http://localhost/cb?"), QStringLiteral("https://example.com/cb#f"), QStringLiteral("https://example.com/cb#"),
        QStringLiteral("https://user@example.com/cb"), QStringLiteral("ab://x/y"), QStringLiteral("veltrano:relative"),
        QStringLiteral("/relative/only"), QStringLiteral("https:///nohost"),
        QStringLiteral("a") + QString(101, QLatin1Char('b')) + QStringLiteral(":/x"),
    };
    for (const QString &uri : refused) {
        SCOPED_TRACE(uri.toStdString());
        EXPECT_EQ(failureOf<OAuthFailure>([&] { validatePublicClient(QStringLiteral("id"), QUrl(uri)); }).value().message(),
                  "The mail sign-in configuration is invalid.");
    }
    const QUrl good(QStringLiteral("http://localhost/cb"));
    EXPECT_NO_THROW(validatePublicClient(QString(512, QLatin1Char('i')), good));
    EXPECT_THROW(validatePublicClient(QString(513, QLatin1Char('i')), good), OAuthFailure);
    EXPECT_THROW(validatePublicClient(QString::fromUtf8("\u3000"), good), OAuthFailure);
}

TEST(OAuthProviderConfiguration, AccountOfACompletedSignIn)
{
    const ProviderOAuthTokens tokens{QStringLiteral("a"), QStringLiteral("r"), 1'900'000'000};
    const ClientAccount work = OAuthProviderConfiguration::microsoft().account(
        QStringLiteral("jane@contoso.com"), QStringLiteral("id-1"), QStringLiteral("Jane"), tokens);
    EXPECT_EQ(work.fields(), (ClientAccount::Fields{
                                 .id = "id-1",
                                 .email = "jane@contoso.com",
                                 .name = "Jane",
                                 .username = "jane@contoso.com",
                                 .password = "",
                                 .imapHost = "outlook.office365.com",
                                 .smtpHost = "smtp.office365.com",
                                 .imapPort = 993,
                                 .smtpPort = 587,
                                 .imapStartTls = false,
                                 .smtpStartTls = true,
                                 .authentication = MailAuthentication::oauth2,
                                 .oauthProvider = "microsoft",
                                 .oauthAccessToken = "a",
                                 .oauthRefreshToken = "r",
                                 .oauthExpiresAtEpochSeconds = 1'900'000'000,
                             }));
    EXPECT_NO_THROW(work.validate());
    for (const char *address : {"a@outlook.com", "b@Hotmail.COM", "c@live.com", "d@msn.com"}) {
        EXPECT_EQ(OAuthProviderConfiguration::microsoft().account(QLatin1String(address), "i", "", tokens).smtpHost(),
                  "smtp-mail.outlook.com") << address;
    }
    EXPECT_EQ(OAuthProviderConfiguration::microsoft().account("a@outlook.com.evil.test", "i", "", tokens).smtpHost(),
              "smtp.office365.com");
    const ClientAccount google = OAuthProviderConfiguration::google().account("g@example.com", "g", "", tokens);
    EXPECT_EQ(google.smtpHost(), "smtp.gmail.com");
    EXPECT_EQ(google.smtpPort(), 465);
    EXPECT_FALSE(google.smtpStartTls());
    EXPECT_EQ(google.oauthProvider(), "google");
    // Consumer domains only matter to the IMAP/SMTP Microsoft provider.
    EXPECT_EQ(OAuthProviderConfiguration::microsoftGraph().account("a@outlook.com", "i", "", tokens).smtpPort(), 443);
}

TEST(OAuthProviderConfiguration, EndpointsFollowTheServiceSettings)
{
    ServiceSettings settings = ServiceSettings::fromBuild();
    settings.microsoftLogin = QUrl(QStringLiteral("https://login.test:8443"));
    settings.googleToken = QUrl(QStringLiteral("https://token.test"));
    settings.graph = QUrl(QStringLiteral("https://graph.test"));
    test::ScopedServiceSettings scoped(settings);
    EXPECT_EQ(OAuthProviderConfiguration::microsoft().tokenEndpoint.toString(),
              "https://login.test:8443/common/oauth2/v2.0/token");
    EXPECT_EQ(OAuthProviderConfiguration::microsoftGraph().authorizationEndpoint.toString(),
              "https://login.test:8443/common/oauth2/v2.0/authorize");
    EXPECT_EQ(OAuthProviderConfiguration::google().tokenEndpoint.toString(), "https://token.test/token");
    EXPECT_EQ(OAuthProviderConfiguration::microsoftGraph().imapHost, "graph.test");
    // The build's defaults are the providers' production https addresses.
    for (const QUrl &base : {ServiceSettings::fromBuild().microsoftLogin, ServiceSettings::fromBuild().googleToken,
                             ServiceSettings::fromBuild().graph}) {
        EXPECT_EQ(base.scheme(), "https");
        EXPECT_FALSE(base.host().isEmpty());
    }
}

} // namespace
} // namespace veltrano
