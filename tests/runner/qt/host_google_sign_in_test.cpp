// Google sign-in in the Linux host's window: with a Google client
// configured the account setup screen offers "Sign in with Google", and the
// sign-in runs through the host's real URL opener (the desktop, standing in
// here by a browser that follows the loopback redirect) against the HTTPS
// fake of Google's endpoints, until the workspace stores the account.
#include "host_window.h"

#include "data/vaults/account_vault.h"
#include "main/mail_access_startup.h"
#include "main/startup.h"
#include "mail/oauth/oauth_test_support.h"
#include "platform/fixed_app_paths.h"
#include "support/memory_secure_store.h"
#include "support/raw_http_exchange.h"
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

} // namespace
} // namespace veltrano::runner
