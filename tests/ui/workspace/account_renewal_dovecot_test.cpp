// A Google account whose stored refresh token the provider refuses is
// renewed through "Edit account": the setup screen checks the tokens just
// signed in, not the stored copy that the workspace's resolver would put in
// their place. Real gateway, Dovecot (bearer tokens) and the SMTP rig, and
// the token endpoint served by the HTTPS fake.

#include "workspace_fixture.h"

#include "domain/mail_failure.h"
#include "mail/access/gateway_mail_access.h"
#include "mail/oauth/oauth_account_refresher.h"
#include "support/dovecot_gateway_options.h"
#include "support/dovecot_server.h"
#include "support/failure_of.h"
#include "support/https_fake.h"
#include "support/qt_printers.h"
#include "support/required_rig.h"
#include "support/smtp_server.h"
#include "support/test_certificates.h"
#include "ui/setup/account_setup_state.h"

namespace veltrano::test {
namespace {

const QString kRenewSentence = QStringLiteral(
    "Google mail access needs to be renewed. Open Account settings, choose Edit account, then Sign in with Google.");

TEST_F(WorkspaceFixture, ARefusedGoogleSignInIsRenewedThroughEditAccount)
{
    VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled() && SmtpServer::isInstalled(),
                         "dovecot or aiosmtpd is not installed");
    DovecotServer::Options dovecotOptions;
    dovecotOptions.oauth = true;
    DovecotServer dovecot(dovecotOptions);
    dovecot.acceptToken(QStringLiteral("fresh-access"), QStringLiteral("alice"));
    SmtpServer::Options smtpOptions;
    smtpOptions.tokens = {{QStringLiteral("alice"), QStringLiteral("fresh-access")}};
    SmtpServer smtp(smtpOptions);
    HttpsFake web;
    ServiceSettings services = web.serviceSettings();
    services.googleClientId = QStringLiteral("g-client");
    services.googleClientSecret = QStringLiteral("g-secret");
    const ScopedServiceSettings scoped(services);
    web.route("POST", QStringLiteral("/token"), HttpsFake::Reply::json(400, R"({"error":"invalid_grant"})"));

    // Stored: an expired access token and a refresh token Google refuses.
    ClientAccount::Fields stored = oauthAccount(QStringLiteral("alice"), QStringLiteral("google")).fields();
    stored.imapHost = dovecot.host();
    stored.imapPort = dovecot.implicitTlsPort();
    stored.smtpHost = smtp.host();
    stored.smtpPort = smtp.implicitTlsPort();
    stored.oauthAccessToken = QStringLiteral("dead-access");
    stored.oauthRefreshToken = QStringLiteral("dead-refresh");
    stored.oauthExpiresAtEpochSeconds = clock.now().toSecsSinceEpoch() - 60;
    storeAccounts({ClientAccount(stored)});
    // What "Sign in with Google" brings back.
    ClientAccount::Fields renewed = stored;
    renewed.oauthAccessToken = QStringLiteral("fresh-access");
    renewed.oauthRefreshToken = QStringLiteral("fresh-refresh");
    renewed.oauthExpiresAtEpochSeconds = clock.now().toSecsSinceEpoch() + 3600;

    gateway::MailGatewayOptions gatewayOptions = dovecotGatewayOptions(dovecot, clock);
    gatewayOptions.tls = TestCertificates::instance().clientConfiguration();
    mailAccessFactory = GatewayMailAccess::factory(gatewayOptions);
    WorkspaceInputs in = inputs();
    in.googleRefresher = std::make_shared<GoogleOAuthAccountRefresher>(
        QStringLiteral("g-client"), QStringLiteral("g-secret"),
        OAuthTokenClient(std::make_shared<IoOAuthFormTransport>(TestCertificates::instance().clientConfiguration()),
                         clock),
        clock);
    state = std::make_unique<WorkspaceState>(in, jobs());
    state->start();
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    ASSERT_TRUE(state->selectedAccount());

    // The stored copy cannot be used: the sentence that leads to Edit account.
    const auto refused = failureOf<MailFailure>(state->gateway()->folders(*state->selectedAccount()));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), kRenewSentence);

    // Edit account -> Sign in with Google, through the setup screen's state.
    std::optional<QString> setupStatus;
    state->setAccountSetup([&](std::optional<ClientAccount> existing) -> QCoro::Task<std::optional<ClientAccount>> {
        setup::AccountSetupState screen(setup::AccountSetupInputs{
            .gateway = *state->gateway(),
            .existing = existing,
            .autoconfig = autoconfig::ProviderAutoconfig(),
            .googleSignIn = [&](QString id, QString, QString) -> QCoro::Task<ClientAccount> {
                EXPECT_EQ(id, QStringLiteral("alice"));
                co_return ClientAccount(renewed);
            },
            .clock = clock,
        });
        std::optional<ClientAccount> result;
        QObject::connect(&screen, &setup::AccountSetupState::closed,
                         [&](std::optional<ClientAccount> account) { result = std::move(account); });
        auto signingIn = screen.signInWithGoogle();
        co_await std::move(signingIn);
        setupStatus = screen.statusMessage();
        co_return result;
    });
    runTask(state->addAccount(*state->selectedAccount()));

    // Saved with the new tokens, and the workspace reads the mailbox again.
    const QList<ClientAccount> saved = storedAccounts();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.front().oauthRefreshToken(), "fresh-refresh") << setupStatus.value_or(QString()).toStdString();
    EXPECT_EQ(saved.front().oauthAccessToken(), "fresh-access");
    EXPECT_FALSE(runTask(state->gateway()->folders(saved.front())).isEmpty());
    ASSERT_EQ(smtp.authAttempts().size(), 1);
    EXPECT_TRUE(smtp.authAttempts().front().success);
    runTask(state->gateway()->closeBrowsing());
}

} // namespace
} // namespace veltrano::test
