// A Microsoft sign-in redirect handed over by a later start completes in the
// running window: through the host's launch-link inbox, start-up's
// completion against the OAuth fake, and the workspace loading its
// accounts again.
#include "data/vaults/account_vault.h"
#include "main/startup.h"
#include "main/mail_access_startup.h"
#include "mail/oauth/signin_test_support.h"
#include "core/async/spawn.h"
#include "platform/fixed_app_paths.h"
#include "support/scripted_confirm_dialogs.h"
#include "support/scripted_mail_access.h"
#include "support/test_host.h"
#include "ui/mail_workspace.h"
#include "microsoft_sign_in_providers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace veltrano::test {
namespace {

const QString kState = QStringLiteral("St4te-of-the-sign-in_0123456789abcdefghijk");
const QString kVerifier = QString(60, QLatin1Char('V')) + QStringLiteral("-_verifier");
const QString kRedirect = QStringLiteral("veltrano://oauth/microsoft?code=M.code&state=") + kState;

class ForwardedSignInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        f.fake.route("POST", kMicrosoftTokenPath, HttpsFake::Reply::json(200, tokenJson("ms-access", "ms-refresh")));
        providers = microsoftSignInProviders(f, access);
        window->resize(1280, 800);
        startup = new Startup(host, {.paths = &paths, .dialogs = &dialogs, .mailAccess = &providers});
    }
    void TearDown() override
    {
        window.reset();
        EXPECT_TRUE(drainPostedEvents());
    }

    MailWorkspace *start()
    {
        window->show();
        runTask(startup->run());
        return qobject_cast<MailWorkspace *>(startup->shell().root());
    }
    // A later start's link, as the host hands it over.
    void handOver(const QString &link) { EXPECT_TRUE(host.platform().forwardedLinks.deliver(link.toStdString())); }
    void storeRecord() { storePending(secure, pendingJson(kState, kVerifier, f.now())); }
    QList<ClientAccount> vault() { return runTask(AccountVault(secure).read()); }
    static bool lists(MailWorkspace *workspace, const QString &id)
    {
        for (const ClientAccount &account : workspace->state().workspaceAccounts().list()) {
            if (account.id() == id)
                return true;
        }
        return false;
    }
    // Delivers all that the handed-over links queued, and what that queued
    // in turn, so that work which should not happen would have shown.
    static void settle() { EXPECT_TRUE(drainPostedEvents()); }

    OAuthFakeFixture f;
    QTemporaryDir data;
    MemorySecureStore secure;
    FixedAppPaths paths{data.path()};
    ScriptedConfirmDialogs dialogs;
    std::shared_ptr<ScriptedMailAccess> access = std::make_shared<ScriptedMailAccess>();
    MailAccessProviders providers;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    TestHost host{window.get(), &secure};
    Startup *startup = nullptr;
};

TEST_F(ForwardedSignInTest, TheRunningWindowCompletesTheSignInAndListsTheAccount)
{
    MailWorkspace *workspace = start();
    ASSERT_TRUE(workspace);
    storeRecord();
    handOver(kRedirect);

    ASSERT_TRUE(waitUntil([&] { return lists(workspace, QStringLiteral("acct-1")); }));
    ASSERT_EQ(f.fake.requests().size(), 1);
    EXPECT_EQ(f.fake.requests()[0].form().queryItemValue("code"), "M.code");
    EXPECT_TRUE(access->calls.contains(QStringLiteral("verify acct-1")));
    ASSERT_EQ(vault().size(), 1);
    EXPECT_EQ(vault()[0].oauthAccessToken(), "ms-access");
    EXPECT_FALSE(secure.rawSlots().contains(kPendingKey)) << "the record serves once";
    EXPECT_EQ(workspace->state().errorBanner(), std::nullopt);
}

TEST_F(ForwardedSignInTest, ALinkHandedOverDuringStartUpWaitsForTheWorkspace)
{
    storeRecord();
    handOver(kRedirect);
    MailWorkspace *workspace = start();
    ASSERT_TRUE(workspace);
    ASSERT_TRUE(waitUntil([&] { return lists(workspace, QStringLiteral("acct-1")); }));
    EXPECT_EQ(f.fake.requests().size(), 1);
}

TEST_F(ForwardedSignInTest, AFailureIsShownOnceAndOtherLinksChangeNothing)
{
    MailWorkspace *workspace = start();
    ASSERT_TRUE(workspace);
    handOver(QStringLiteral("veltrano://oauth/google?code=c&state=") + kState);
    handOver(QStringLiteral("veltrano://elsewhere"));
    settle();
    EXPECT_EQ(workspace->state().errorBanner(), std::nullopt);

    // No pending record: the completion fails with the expiry sentence.
    handOver(kRedirect);
    const QString expired = QStringLiteral("Microsoft sign-in expired. Open Account settings and try again.");
    ASSERT_TRUE(waitUntil([&] { return workspace->state().errorBanner() == expired; }));
    EXPECT_EQ(workspace->settings().syncMeta(QStringLiteral("oauth-startup-status")), QString());
    EXPECT_TRUE(f.fake.requests().isEmpty());
    EXPECT_TRUE(vault().isEmpty());
    EXPECT_TRUE(access->calls.filter(QStringLiteral("verify")).isEmpty());
}

// While an action holds the workspace busy the completion waits, and of the
// links that arrive meanwhile only the latest is completed.
TEST_F(ForwardedSignInTest, TheCompletionWaitsForTheBusyWorkspaceAndTakesTheLatestLink)
{
    MailWorkspace *workspace = start();
    ASSERT_TRUE(workspace);
    // The accounts' first load may still hold the workspace; the held action
    // below must be the one that does.
    ASSERT_TRUE(waitUntil([&] { return !workspace->state().busy(); }));
    storeRecord();
    access->hold(QStringLiteral("folders"));
    async::spawn(workspace->state().run([access = access]() -> QCoro::Task<void> {
        auto listing = access->folders(ClientAccount({.id = QStringLiteral("held")}));
        co_await std::move(listing);
    }));
    ASSERT_TRUE(workspace->state().busy());
    handOver(QStringLiteral("veltrano://oauth/microsoft?code=old&state=another-sign-in"));
    handOver(kRedirect);
    settle();
    EXPECT_TRUE(f.fake.requests().isEmpty());

    access->release();
    ASSERT_TRUE(waitUntil([&] { return lists(workspace, QStringLiteral("acct-1")); }));
    ASSERT_EQ(f.fake.requests().size(), 1);
    EXPECT_EQ(f.fake.requests()[0].form().queryItemValue("code"), "M.code");
}

} // namespace
} // namespace veltrano::test
