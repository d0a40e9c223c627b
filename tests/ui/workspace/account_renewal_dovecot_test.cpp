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
#include "sync/mailbox_key/imap_experiment.h"
#include "sync/mailbox_key/imap_key_vault.h"
#include "sync/settings_sync/settings_stage.h"
#include "ui/setup/account_setup_state.h"
#include "ui/workspace/gateway_sync_passes.h"

namespace veltrano::test {
namespace {

const QString kRenewSentence = QStringLiteral(
    "Google mail access needs to be renewed. Open Account settings, choose Edit account, then Sign in with Google.");

// A Google account on Dovecot (bearer tokens) and the SMTP rig whose stored
// access token has expired and whose refresh token the token endpoint (the
// HTTPS fake) refuses.
class RefusedGoogleSignIn : public WorkspaceFixture {
protected:
    void SetUp() override
    {
        WorkspaceFixture::SetUp();
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled() && SmtpServer::isInstalled(),
                             "dovecot or aiosmtpd is not installed");
        DovecotServer::Options dovecotOptions;
        dovecotOptions.oauth = true;
        dovecot.emplace(dovecotOptions);
        dovecot->acceptToken(QStringLiteral("fresh-access"), QStringLiteral("alice"));
        SmtpServer::Options smtpOptions;
        smtpOptions.tokens = {{QStringLiteral("alice"), QStringLiteral("fresh-access")}};
        smtp.emplace(smtpOptions);
        ServiceSettings services = web.serviceSettings();
        services.googleClientId = QStringLiteral("g-client");
        services.googleClientSecret = QStringLiteral("g-secret");
        scoped.emplace(services);
        web.route("POST", QStringLiteral("/token"), HttpsFake::Reply::json(400, R"({"error":"invalid_grant"})"));

        // Stored: an expired access token and a refresh token Google refuses.
        stored = oauthAccount(QStringLiteral("alice"), QStringLiteral("google")).fields();
        stored.imapHost = dovecot->host();
        stored.imapPort = dovecot->implicitTlsPort();
        stored.smtpHost = smtp->host();
        stored.smtpPort = smtp->implicitTlsPort();
        stored.oauthAccessToken = QStringLiteral("dead-access");
        stored.oauthRefreshToken = QStringLiteral("dead-refresh");
        stored.oauthExpiresAtEpochSeconds = clock.now().toSecsSinceEpoch() - 60;
        storeAccounts({ClientAccount(stored)});

        gateway::MailGatewayOptions gatewayOptions = dovecotGatewayOptions(*dovecot, clock);
        gatewayOptions.tls = TestCertificates::instance().clientConfiguration();
        mailAccessFactory = GatewayMailAccess::factory(gatewayOptions);
    }

    void TearDown() override
    {
        if (state) {
            const std::weak_ptr<MailAccess> gateway = state->gateway();
            state.reset();
            EXPECT_TRUE(waitUntil([&] { return gateway.expired(); })) << "the gateway outlived its tasks";
        }
        WorkspaceFixture::TearDown();
    }

    // The fixture's inputs with the Google refresher over the HTTPS fake.
    WorkspaceInputs renewingInputs()
    {
        WorkspaceInputs in = inputs();
        in.googleRefresher = std::make_shared<GoogleOAuthAccountRefresher>(
            QStringLiteral("g-client"), QStringLiteral("g-secret"),
            OAuthTokenClient(std::make_shared<IoOAuthFormTransport>(TestCertificates::instance().clientConfiguration()),
                             clock),
            clock);
        return in;
    }

    std::optional<DovecotServer> dovecot;
    std::optional<SmtpServer> smtp;
    HttpsFake web;
    std::optional<ScopedServiceSettings> scoped;
    ClientAccount::Fields stored;
};

TEST_F(RefusedGoogleSignIn, IsRenewedThroughEditAccount)
{
    // What "Sign in with Google" brings back.
    ClientAccount::Fields renewed = stored;
    renewed.oauthAccessToken = QStringLiteral("fresh-access");
    renewed.oauthRefreshToken = QStringLiteral("fresh-refresh");
    renewed.oauthExpiresAtEpochSeconds = clock.now().toSecsSinceEpoch() + 3600;

    state = std::make_unique<WorkspaceState>(renewingInputs(), jobs());
    state->start();
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    ASSERT_TRUE(state->workspaceAccounts().selected());

    // The stored copy cannot be used: the sentence that leads to Edit account.
    const auto refused = failureOf<MailFailure>(state->gateway()->folders(*state->workspaceAccounts().selected()));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), kRenewSentence);

    // Edit account -> Sign in with Google, through the setup screen's state.
    std::optional<QString> setupStatus;
    state->workspaceAccounts().setSetup([&](std::optional<ClientAccount> existing)
                                            -> QCoro::Task<std::optional<ClientAccount>> {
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
    runTask(state->workspaceAccounts().add(*state->workspaceAccounts().selected()));

    // Saved with the new tokens, and the workspace reads the mailbox again.
    const QList<ClientAccount> saved = storedAccounts();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.front().oauthRefreshToken(), "fresh-refresh") << setupStatus.value_or(QString()).toStdString();
    EXPECT_EQ(saved.front().oauthAccessToken(), "fresh-access");
    EXPECT_FALSE(runTask(state->gateway()->folders(saved.front())).isEmpty());
    ASSERT_EQ(smtp->authAttempts().size(), 1);
    EXPECT_TRUE(smtp->authAttempts().front().success);
    runTask(state->gateway()->closeBrowsing());
}

// A sign-in that must be renewed stops the mailbox settings pass of a paired
// account (its key is stored) while no draft pass runs: the sync status
// names what to do instead of promising a retry that cannot succeed.
TEST_F(RefusedGoogleSignIn, TheSettingsPassNamesIt)
{
    store().setSyncMeta(QStringLiteral("provider-drafts:alice"), QStringLiteral("false"));
    const ClientAccount account(stored);
    runTask(ImapKeyVault(secure).write(account.id(), runTask(ImapExperiment::create(mailboxOf(account))).encode()));
    WorkspaceInputs in = renewingInputs();
    in.syncPasses = gatewaySyncPasses(
        store(), local->drafts(), [this] { return std::dynamic_pointer_cast<GatewayMailAccess>(state->gateway()); },
        ImapKeyVault(secure));
    // The real synchronisation job under its scheduler; no mail refresh.
    state = std::make_unique<WorkspaceState>(in, WorkspaceJobs{.mailRefresh = jobs().mailRefresh});
    state->start();
    ASSERT_TRUE(waitUntil([&] {
        return !state->workspaceSyncStatus().syncStatus().isEmpty() && !state->synchronisationScheduler()->isRunning();
    }));
    EXPECT_EQ(state->workspaceSyncStatus().syncStatus(), QStringLiteral("Draft and settings sync: ") + kRenewSentence);
    EXPECT_EQ(meta(QStringLiteral("provider-drafts:alice")), QStringLiteral("false"));
}

} // namespace
} // namespace veltrano::test
