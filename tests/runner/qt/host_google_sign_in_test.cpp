// Google sign-in in the Linux host's window: with a Google client
// configured the account setup screen offers "Sign in with Google", and the
// sign-in runs through the host's real URL opener (the desktop, standing in
// here by a browser that follows the loopback redirect) against the HTTPS
// fake of Google's endpoints, until the workspace stores the account; and
// a page that the portal or the desktop could not open ends the sign-in.
#include "host_window.h"

#include "data/vaults/account_vault.h"
#include "main/mail_access_startup.h"
#include "main/startup.h"
#include "mail/oauth/google_desktop_oauth_sign_in.h"
#include "mail/oauth/oauth_failure.h"
#include "mail/oauth/oauth_test_support.h"
#include "platform/fixed_app_paths.h"
#include "platform/random_source.h"
#include "recording_portal.h"
#include "support/failure_of.h"
#include "support/memory_secure_store.h"
#include "support/private_session_bus.h"
#include "support/qt_printers.h"
#include "support/raw_http_exchange.h"
#include "support/required_rig.h"
#include "support/scripted_confirm_dialogs.h"
#include "support/scripted_mail_access.h"
#include "support/workspace_doors.h"
#include "ui/mail_workspace.h"
#include "url_recorder.h"

#include <QDesktopServices>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace veltrano::runner {
namespace {

using Reply = test::HttpsFake::Reply;

TEST(HostGoogleSignIn, TheSetupScreenOffersGoogleAndTheSignInCompletesThroughTheDesktop)
{
    test::OAuthFakeFixture f;
    f.fake.route("POST", test::kGoogleTokenPath, Reply::json(200, test::tokenJson("g-access", "g-refresh")));
    f.fake.route("GET", QStringLiteral("/oauth2/v2/userinfo"),
                 Reply::json(200, R"({"email":"ann.real@gmail.com","verified_email":true})"));

    // The browser: given the authorization page, it comes back to the
    // loopback redirect with a code and the request's state.
    test::UrlRecorder browser;
    std::shared_ptr<test::RawHttpExchange> redirect;
    browser.then = [&](const QUrl &page) {
        const QUrlQuery query(page);
        const QUrl back(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        const QByteArray request = "GET " + back.path().toUtf8() + "?code=4%2F0Acode&state=" +
                                   query.queryItemValue(QStringLiteral("state")).toUtf8() +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // Later: the desktop's handler registry is locked while this runs.
        QTimer::singleShot(0, [&redirect, port = quint16(back.port()), request] {
            redirect = test::RawHttpExchange::start(port, request);
        });
    };
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    const auto restore = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });

    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    MemorySecureStore secure;
    FixedAppPaths paths(data.path());
    ScriptedConfirmDialogs dialogs;
    auto access = std::make_shared<test::ScriptedMailAccess>();
    MailAccessProviders providers;
    providers.mailAccess = test::ScriptedMailAccess::factoryOf(access);

    HostWindow window({}, std::make_unique<UnavailableLauncherEntry>());
    window.host().platform().secureStore = &secure;
    auto *startup = new Startup(window.host(), {.paths = &paths, .dialogs = &dialogs, .mailAccess = &providers});
    window.window().show();
    test::runTask(startup->run());

    QWidget *setup = test::openAccountSetup(*startup->shell().root(), window.window());
    ASSERT_TRUE(setup);
    auto *google = setup->findChild<QAbstractButton *>(QStringLiteral("google-sign-in"));
    ASSERT_TRUE(google);
    EXPECT_TRUE(google->isVisible());
    EXPECT_EQ(google->accessibleName(), "Sign in with Google");
    QTest::mouseClick(google, Qt::LeftButton);

    auto *workspace = qobject_cast<MailWorkspace *>(startup->shell().root());
    ASSERT_TRUE(workspace);
    ASSERT_TRUE(test::waitUntil([&] { return !workspace->state().workspaceAccounts().list().isEmpty(); }));
    const QList<ClientAccount> stored = test::runTask(AccountVault(secure).read());
    ASSERT_EQ(browser.urls.size(), 1);
    EXPECT_TRUE(browser.urls[0].toString().startsWith(f.fake.url(QStringLiteral("/o/oauth2/v2/auth")).toString()))
        << browser.urls[0].toString().toStdString();
    ASSERT_TRUE(redirect && redirect->finished());
    EXPECT_EQ(redirect->status(), 200);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].oauthProvider(), "google");
    EXPECT_EQ(stored[0].email(), "ann.real@gmail.com");
    EXPECT_EQ(stored[0].oauthAccessToken(), "g-access");
    EXPECT_EQ(access->verified.size(), 1) << "the setup screen checked the account before it closed";
}

// The sign-in hears what became of its page through the host's opener: a
// portal that refuses it, or a desktop that cannot open it once the portal
// gave no answer, ends the sign-in with the sentence instead of leaving it
// to wait for a redirect that cannot come. A page the desktop did open
// leaves it waiting (here until its deadline: no browser comes back), and
// the portal's silence opens it only the once.
TEST(HostGoogleSignIn, APageThatDoesNotOpenEndsTheSignIn)
{
    VELTRANO_REQUIRE_RIG(test::PrivateSessionBus::isInstalled(), "dbus-daemon is not installed");
    using Answer = test::RecordingPortal::Answer;
    const QString notOpened = QStringLiteral("The Google sign-in page could not open.");
    const QString timedOut = QStringLiteral("Google sign-in timed out. Return to Veltrano and try again.");
    const struct {
        const char *name;
        Answer portal;
        bool desktopOpens;
        QString message;
    } cases[] = {
        {"the portal refuses", Answer::Refuses, true, notOpened},
        {"no answer, and the desktop cannot open", Answer::Never, false, notOpened},
        {"no answer, and the desktop opens", Answer::Never, true, timedOut},
    };
    test::UrlRecorder desktop;
    const auto restore = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
    for (const auto &c : cases) {
        // Under a method the recorder lacks, QDesktopServices answers false,
        // as it does when xdg-open cannot run.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &desktop, c.desktopOpens ? "open" : "missing");
        desktop.urls.clear();
        test::PrivateSessionBus bus;
        ASSERT_TRUE(bus.started()) << c.name;
        test::RecordingPortal portal(bus, c.portal);
        ASSERT_TRUE(portal.served()) << c.name;
        // The portal's silence ends well before the redirect's deadline.
        DesktopUrlOpener opener([&bus] { return bus.connect(QStringLiteral("caller")); }, 300ms);
        const GoogleDesktopOAuthSignIn google({
            .clientId = QStringLiteral("g-client"),
            .clientSecret = QStringLiteral("g-secret"),
            .callbackTimeout = 10s,
            .launcher = ExternalOAuthAuthorizationLauncher(opener),
            .tokenClient = OAuthTokenClient(),
            .identityClient = IoGoogleOAuthIdentityClient(),
            .random = &RandomSource::secure(),
        });
        const auto failed =
            test::failureOf<OAuthFailure>(google.signIn(QStringLiteral("acct-g"), QStringLiteral("Ann"), {}));
        ASSERT_TRUE(failed) << c.name;
        EXPECT_EQ(failed->message(), c.message) << c.name;
        EXPECT_EQ(portal.calls().size(), 1) << c.name;
        EXPECT_EQ(desktop.urls.size(), c.portal == Answer::Never && c.desktopOpens ? 1 : 0) << c.name;
    }
}

} // namespace
} // namespace veltrano::runner
