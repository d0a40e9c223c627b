// Google sign-in in the Linux host's window: with a Google client
// configured the account setup screen offers "Sign in with Google", and the
// sign-in runs through the host's real URL opener (xdg-open, played by a
// stand-in, and a browser that follows the loopback redirect) against the
// HTTPS fake of Google's endpoints, until the workspace stores the account;
// and a page that the portal or xdg-open could not open ends the sign-in.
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
#include "xdg_open_stand_in.h"

#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace veltrano::runner {
namespace {

using Reply = test::HttpsFake::Reply;

// The browser, given the authorization page: it comes back to the loopback
// redirect with a code and the request's state.
std::shared_ptr<test::RawHttpExchange> comeBackFrom(const QUrl &page)
{
    const QUrlQuery query(page);
    const QUrl back(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    const QByteArray request = "GET " + back.path().toUtf8() + "?code=4%2F0Acode&state=" +
                               query.queryItemValue(QStringLiteral("state")).toUtf8() +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    return test::RawHttpExchange::start(quint16(back.port()), request);
}

void routeGoogle(test::OAuthFakeFixture &f)
{
    f.fake.route("POST", test::kGoogleTokenPath, Reply::json(200, test::tokenJson("g-access", "g-refresh")));
    f.fake.route("GET", QStringLiteral("/oauth2/v2/userinfo"),
                 Reply::json(200, R"({"email":"ann.real@gmail.com","verified_email":true})"));
}

TEST(HostGoogleSignIn, TheSetupScreenOffersGoogleAndTheSignInCompletesThroughTheDesktop)
{
    test::OAuthFakeFixture f;
    routeGoogle(f);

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
    test::XdgOpenStandIn desktop;
    QTest::mouseClick(google, Qt::LeftButton);

    auto *workspace = qobject_cast<MailWorkspace *>(startup->shell().root());
    ASSERT_TRUE(workspace);
    // The browser comes back once xdg-open was given the page.
    std::shared_ptr<test::RawHttpExchange> redirect;
    ASSERT_TRUE(test::waitUntil([&] {
        if (!redirect && !desktop.calls().isEmpty())
            redirect = comeBackFrom(desktop.calls()[0]);
        return !workspace->state().workspaceAccounts().list().isEmpty();
    }));
    const QList<ClientAccount> stored = test::runTask(AccountVault(secure).read());
    const QList<QUrl> pages = desktop.calls();
    ASSERT_EQ(pages.size(), 1);
    EXPECT_TRUE(pages[0].toString().startsWith(f.fake.url(QStringLiteral("/o/oauth2/v2/auth")).toString()))
        << pages[0].toString().toStdString();
    ASSERT_TRUE(redirect && redirect->finished());
    EXPECT_EQ(redirect->status(), 200);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].oauthProvider(), "google");
    EXPECT_EQ(stored[0].email(), "ann.real@gmail.com");
    EXPECT_EQ(stored[0].oauthAccessToken(), "g-access");
    EXPECT_EQ(access->verified.size(), 1) << "the setup screen checked the account before it closed";
}

// The desktop between the sign-in and the browser: the browser comes back
// only once the host's opener has reported the page opened.
class BrowserAfterTheDesktop : public UrlOpener {
public:
    explicit BrowserAfterTheDesktop(UrlOpener &desktop) : _desktop(desktop) {}
    bool open(const QString &url) override
    {
        return openReporting(url, [](bool) {});
    }
    bool openReporting(const QString &url, Outcome outcome) override
    {
        return _desktop.openReporting(url, [this, url, outcome](bool opened) {
            heard << opened;
            outcome(opened);
            if (opened)
                QTimer::singleShot(0, [this, url] { redirect = comeBackFrom(QUrl(url)); });
        });
    }

    QList<bool> heard;
    std::shared_ptr<test::RawHttpExchange> redirect;

private:
    UrlOpener &_desktop;
};

// The sign-in hears what became of its page through the host's opener: the
// portal's Response on its own request, or, when the portal gives no
// answer, xdg-open's exit. A page that was not opened ends the sign-in at
// once with the sentence instead of leaving it to wait for a redirect that
// cannot come; a page that was opened leaves it waiting for the browser,
// which comes back, and the sign-in completes. Each page opens once.
TEST(HostGoogleSignIn, ThePageOpensOrTheSignInEndsAsTheDesktopAnswers)
{
    VELTRANO_REQUIRE_RIG(test::PrivateSessionBus::isInstalled(), "dbus-daemon is not installed");
    using Portal = test::RecordingPortal;
    test::OAuthFakeFixture f;
    routeGoogle(f);
    const struct {
        const char *name;
        Portal::Script portal;
        int xdgOpenExit; // reached only when the portal gives no answer
        bool signsIn;
    } cases[] = {
        {"Response 0: done", Portal::responds(0), 0, true},
        {"Response 1: cancelled by the person", Portal::responds(1), 0, false},
        {"Response 2 to all: ended otherwise", Portal::responds(2, true), 0, false},
        {"another request's Response 2, then its own 0",
         {.responses = {{.code = 2, .toAll = true, .anotherRequest = true}, {.code = 0}}}, 0, true},
        {"the portal refuses the call", {.reply = Portal::Reply::Refuses}, 0, false},
        {"no answer, and xdg-open exits 3", {.reply = Portal::Reply::Never}, 3, false},
        {"no answer, and xdg-open opens", {.reply = Portal::Reply::Never}, 0, true},
    };
    for (const auto &c : cases) {
        test::PrivateSessionBus bus;
        ASSERT_TRUE(bus.started()) << c.name;
        Portal portal(bus, c.portal);
        ASSERT_TRUE(portal.served()) << c.name;
        test::XdgOpenStandIn desktop;
        desktop.exitsWith(c.xdgOpenExit);
        // The portal's silence ends well before the redirect's deadline.
        DesktopUrlOpener opener([&bus] { return bus.connect(QStringLiteral("caller")); }, {.portalAnswer = 300ms});
        BrowserAfterTheDesktop browser(opener);
        const GoogleDesktopOAuthSignIn google({
            .clientId = QStringLiteral("g-client"),
            .clientSecret = QStringLiteral("g-secret"),
            // Far beyond any answer here: a sign-in still waiting for a page
            // that did not open ends with the timeout's sentence.
            .callbackTimeout = 30s,
            .launcher = ExternalOAuthAuthorizationLauncher(browser),
            .tokenClient = f.tokenClient(),
            .identityClient = IoGoogleOAuthIdentityClient(f.fake.url(QStringLiteral("/oauth2/v2/userinfo")),
                                                          test::TestCertificates::instance().clientConfiguration(),
                                                          {5s, 5s, 5s}),
            .random = &RandomSource::secure(),
        });
        QCoro::Task<ClientAccount> signIn = google.signIn(QStringLiteral("acct-g"), QStringLiteral("Ann"), {});
        if (c.signsIn) {
            EXPECT_EQ(test::runTask(std::move(signIn)).email(), "ann.real@gmail.com") << c.name;
            EXPECT_TRUE(browser.redirect && browser.redirect->status() == 200) << c.name;
        } else {
            const auto failed = test::failureOf<OAuthFailure>(std::move(signIn));
            EXPECT_EQ(failed ? failed->message().toStdString() : "(signed in)",
                      "The Google sign-in page could not open.")
                << c.name;
            EXPECT_FALSE(browser.redirect) << c.name;
        }
        EXPECT_EQ(browser.heard, QList<bool>{c.signsIn}) << c.name;
        EXPECT_EQ(portal.calls().size(), 1) << c.name;
        EXPECT_EQ(desktop.calls().size(), c.portal.reply == Portal::Reply::Never ? 1 : 0) << c.name;
        ASSERT_TRUE(test::waitUntil([&] { return opener.xdgOpen().running() == 0; })) << c.name;
    }
}

} // namespace
} // namespace veltrano::runner
