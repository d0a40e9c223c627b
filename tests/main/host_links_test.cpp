// Every link the application opens reaches the host's URL opener, and only
// through the link gate: a message link, the help site and the privacy
// notice arrive as the gate wrote them; an address the gate refuses never
// arrives.
#include "data/vaults/account_vault.h"
#include "main/mail_access_startup.h"
#include "main/startup.h"
#include "mail/oauth/oauth_test_support.h"
#include "platform/fixed_app_paths.h"
#include "support/memory_secure_store.h"
#include "support/scripted_confirm_dialogs.h"
#include "support/scripted_mail_access.h"
#include "support/scripted_url_opener.h"
#include "support/stores_fixture.h"
#include "support/test_host.h"
#include "support/workspace_doors.h"
#include "ui/mail_workspace.h"

#include "service_build_settings.h"

#include <QDialog>
#include <QLabel>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrano::test {
namespace {

MailItem message()
{
    return inboxHeader(1).copyWith({
        .body = QStringLiteral("Read HTTPS://News.example/today?x=1 or http://user@evil.example/ or "
                               "http://wide.example/\u202Egpj.exe"),
        .bodyLoaded = true,
    });
}

TEST(HostLinks, MessageHelpAndPrivacyLinksReachTheHostsOpenerGated)
{
    OAuthFakeFixture services; // a Google client is configured: the privacy link shows
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    MemorySecureStore secure;
    runTask(AccountVault(secure).write({storedAccount(QStringLiteral("acct-1"))}));
    FixedAppPaths paths(data.path());
    ScriptedConfirmDialogs dialogs;
    auto access = std::make_shared<ScriptedMailAccess>();
    access->folderLists[QStringLiteral("acct-1")] = {MailFolder(QStringLiteral("INBOX"), QStringLiteral("INBOX"),
                                                                QStringLiteral("inbox"), true, 1)};
    access->pages[{QStringLiteral("acct-1"), QStringLiteral("INBOX")}] = {message()};
    MailAccessProviders providers;
    providers.mailAccess = ScriptedMailAccess::factoryOf(access);

    ScriptedUrlOpener opener;
    auto window = std::make_unique<QWidget>();
    window->resize(1280, 800);
    TestHost host(window.get(), &secure);
    // The application's widgets go before the host they were handed.
    const auto closing = qScopeGuard([&] { window.reset(); });
    host.platform().urlOpener = &opener;
    auto *startup = new Startup(host, {.paths = &paths, .dialogs = &dialogs, .mailAccess = &providers});
    window->show();
    runTask(startup->run());
    auto *workspace = qobject_cast<MailWorkspace *>(startup->shell().root());
    ASSERT_TRUE(workspace);

    // A message link.
    ASSERT_TRUE(waitUntil([&] { return !workspace->state().mailboxView().messages().isEmpty(); }));
    runTask(workspace->windowState().messageReader().openMessage(workspace->state().mailboxView().messages().first()));
    QLabel *text = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        text = window->findChild<QLabel *>(QStringLiteral("linkedMessageTextLabel"));
        return text && text->isVisible();
    }));
    EXPECT_EQ(text->text().count(QStringLiteral("href=")), 1) << "only the first address passes the gate";
    Q_EMIT text->linkActivated(QStringLiteral("javascript:alert(1)"));
    Q_EMIT text->linkActivated(QStringLiteral("https://evil.example/"));
    Q_EMIT text->linkActivated(QStringLiteral("link:0"));

    // The help site.
    QWidget *about = openAbout(*workspace, *window);
    ASSERT_TRUE(about);
    QTest::mouseClick(about->findChild<QAbstractButton *>(QStringLiteral("aboutHelp")), Qt::LeftButton);
    QTest::mouseClick(about->findChild<QAbstractButton *>(QStringLiteral("aboutPageBack")), Qt::LeftButton);

    // The privacy notice.
    QWidget *setup = openAccountSetup(*workspace, *window);
    ASSERT_TRUE(setup);
    QTest::mouseClick(setup->findChild<QAbstractButton *>(QStringLiteral("google-privacy-notice")), Qt::LeftButton);

    // A build with a privacy page opens it through the gate; without one
    // (the default) the shipped notice shows and nothing more is opened.
    QStringList expected{QStringLiteral("https://news.example/today?x=1"), QStringLiteral("https://help.veltrano.app/")};
    const QString privacyPage = QString::fromUtf8(build::kPrivacyNoticeUrl);
    if (privacyPage.isEmpty()) {
        QDialog *notice = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            notice = window->findChild<QDialog *>(QStringLiteral("privacyNoticeDialog"));
            return notice && notice->isVisible();
        }));
        if (notice)
            notice->reject();
    } else
        expected << privacyPage;
    EXPECT_EQ(opener.opened, expected);
    // Closed before the window goes: the workspace awaits the screen.
    QTest::mouseClick(setup->findChild<QAbstractButton *>(QStringLiteral("account-cancel")), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !window->findChild<QWidget *>(QStringLiteral("accountSetupFrame")); }));
}

} // namespace
} // namespace veltrano::test
