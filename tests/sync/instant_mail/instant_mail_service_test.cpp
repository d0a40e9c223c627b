/*
 * Tests the background service entry that watches Google inboxes. It runs against a temporary
 * local-data folder and a memory vault, starts one IDLE session per eligible account, refreshes
 * each inbox, and answers the host's stop and reload messages. The fixture stores six accounts of
 * which only g1, g2 and g3 qualify: p1 is not a Google OAuth account, g4 is hidden and g5 has no
 * tokens. WaitingSession records each account id that connects and never signals, so connected
 * shows which accounts were watched and in what order.
 */
#include "data/local/local_data.h"
#include "data/vaults/account_vault.h"
#include "notifications/mail_notifications.h"
#include "platform/unavailable_notification_service.h"
#include "sync/instant_mail/instant_mail_service.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/memory_secure_store.h"
#include "support/qt_printers.h"
#include "support/recorded_diagnostics.h"
#include "support/recording_background_service_host.h"
#include "support/scripted_mail_access.h"
#include "support/stores_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrano::instant_mail {
namespace {

using test::storedAccount;

// Starts from the stored-account fields with no password and turns them into a Google OAuth2
// account with both tokens and a fixed expiry time.
ClientAccount google(const QString &id)
{
    ClientAccount::Fields f = storedAccount(id, QString()).fields();
    f.authentication = MailAuthentication::oauth2;
    f.oauthProvider = QStringLiteral("google");
    f.oauthAccessToken = QStringLiteral("access");
    f.oauthRefreshToken = QStringLiteral("refresh");
    f.oauthExpiresAtEpochSeconds = 4'000'000'000;
    return ClientAccount(f);
}

// IDLE sessions that connect and then wait, counted per account.
class WaitingSession : public IdleSession {
public:
    explicit WaitingSession(QStringList &connected) : _connected(connected) {}
    QCoro::Task<void> connect(ClientAccount account) override
    {
        // Records ids in connect order, which the tests compare against.
        _connected.append(account.id());
        co_return;
    }
    bool supportsIdle() const override { return true; }
    // Drops the handler, so no arrival or drop is ever signalled.
    void setSignalHandler(std::function<void(IdleSignal)>) override {}
    QCoro::Task<void> startIdle() override { co_return; }
    QCoro::Task<void> close() override { co_return; }

private:
    QStringList &_connected;
};

class InstantMailServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Notifications and the watch switch on; g4 hidden so it must be skipped.
        setMeta({{QStringLiteral("mailNotifications"), QStringLiteral("true")},
                 {QStringLiteral("phoneOnlyGmailWatch"), QStringLiteral("true")},
                 {QStringLiteral("hidden-account:g4"), QStringLiteral("true")}});
        // g5 is a Google account with both tokens cleared.
        ClientAccount::Fields signedOut = google(QStringLiteral("g5")).fields();
        signedOut.oauthAccessToken.clear();
        signedOut.oauthRefreshToken.clear();
        test::runTask(AccountVault(secure).write({google(QStringLiteral("g1")), storedAccount(QStringLiteral("p1")),
                                                  google(QStringLiteral("g2")), google(QStringLiteral("g3")),
                                                  google(QStringLiteral("g4")), ClientAccount(signedOut)}));
        // Only the three accounts expected to be watched get an INBOX listing from the scripted
        // access.
        for (const QString &id : {QStringLiteral("g1"), QStringLiteral("g2"), QStringLiteral("g3")})
            access->folderLists[id] = {MailFolder(QStringLiteral("INBOX"), QStringLiteral("Inbox"),
                                                  QStringLiteral("inbox"), true, std::nullopt)};
    }

    void setMeta(const QList<std::pair<QString, QString>> &values)
    {
        // Opens local data for each read or write and closes it again, so every value goes through
        // the folder the service itself reads.
        LocalData data = test::runTask(LocalData::open(dir.path(), secure, clock));
        for (const auto &[key, value] : values)
            data.settings().setSyncMeta(key, value);
        data.close();
    }
    std::optional<QString> meta(const QString &key)
    {
        LocalData data = test::runTask(LocalData::open(dir.path(), secure, clock));
        const std::optional<QString> value = data.settings().syncMeta(key);
        data.close();
        return value;
    }

    void startService()
    {
        InstantMailServiceEnvironment env{.supportFolder = dir.path(),
                                          .secureStore = secure,
                                          .notifications = notifications,
                                          .clock = clock,
                                          .sessionFactory = [this] { return std::make_shared<WaitingSession>(connected); },
                                          .mailAccessFactory = test::ScriptedMailAccess::factoryOf(access)};
        // Sets finished when the entry returns, which is how tests see that the service ended.
        auto running = [](RecordingBackgroundServiceHost &h, InstantMailServiceEnvironment e, bool &done) -> QCoro::Task<void> {
            co_await instantMailServiceEntry(h, std::move(e));
            done = true;
        };
        // Runs the service without awaiting it, so the test can drive the host meanwhile.
        running(host, std::move(env), finished).then([] {});
    }

    QTemporaryDir dir;
    MemorySecureStore secure;
    ManualClock clock;
    UnavailableNotificationService service;
    MailNotifications notifications{service};
    RecordingBackgroundServiceHost host;
    std::shared_ptr<test::ScriptedMailAccess> access = std::make_shared<test::ScriptedMailAccess>();
    QStringList connected;
    bool finished = false;
};

TEST_F(InstantMailServiceTest, WatchesEachGoogleInboxUntilTheHostStopsIt)
{
    test::RecordedDiagnostics diagnostics;
    startService();
    ASSERT_TRUE(test::waitUntil([&] { return connected.size() == 3; }));
    EXPECT_EQ(connected, (QStringList{QStringLiteral("g1"), QStringLiteral("g2"), QStringLiteral("g3")}));
    // The host gets one foreground notice naming the count of watched inboxes.
    EXPECT_EQ(host.notifications, QStringList{QStringLiteral("Veltrano: Watching 3 inboxes for new mail")});
    // Waits for one message listing per watched inbox before stopping.
    ASSERT_TRUE(test::waitUntil([&] { return access->calls.filter(QStringLiteral("messages")).size() == 3; }));
    host.send(QStringLiteral("stop"));
    // A second stop is sent; stopRequests must still be 1.
    host.send(QStringLiteral("stop"));
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    EXPECT_EQ(host.stopRequests, 1);
    // Stopping leaves no subscriber on the host.
    EXPECT_EQ(host.subscribers(), 0);
    // Each watched account gets its status saved under its own instant-mail key.
    EXPECT_EQ(meta(QStringLiteral("instant-mail:g1")), QStringLiteral("Watching for new mail"));
    EXPECT_TRUE(meta(QStringLiteral("instantMailLastHeartbeatAt")));
    const QByteArray log = diagnostics.text();
    EXPECT_TRUE(log.contains("gmail_service_entry"));
    EXPECT_TRUE(log.contains("gmail_service_stop"));
}

TEST_F(InstantMailServiceTest, AReloadReopensAndEvaluatesTheAccountsAgain)
{
    startService();
    ASSERT_TRUE(test::waitUntil([&] { return connected.size() == 3; }));
    ASSERT_TRUE(test::waitUntil([&] { return access->calls.filter(QStringLiteral("messages")).size() == 3; }));
    // Another process hides g2 meanwhile; the reload sees it.
    {
        LocalData other = test::runTask(LocalData::open(dir.path(), secure, clock));
        other.settings().setSyncMeta(QStringLiteral("hidden-account:g2"), QStringLiteral("true"));
        other.close();
    }
    host.send(QStringLiteral("reload"));
    // The reload connects again from accounts read afresh: two more sessions, g1 and g3, since g2
    // is now hidden.
    ASSERT_TRUE(test::waitUntil([&] { return connected.size() == 5; }));
    EXPECT_EQ(connected.mid(3), (QStringList{QStringLiteral("g1"), QStringLiteral("g3")}));
    // A reload does not end the service or ask the host to stop.
    EXPECT_FALSE(finished);
    EXPECT_EQ(host.stopRequests, 0);
    host.send(QStringLiteral("stop"));
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
}

TEST_F(InstantMailServiceTest, WithoutTheWatchSwitchTheServiceStopsItselfAtOnce)
{
    test::RecordedDiagnostics diagnostics;
    // Watch switch off while notifications stay on.
    setMeta({{QStringLiteral("phoneOnlyGmailWatch"), QStringLiteral("false")}});
    startService();
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    EXPECT_TRUE(connected.isEmpty());
    // The service asks the host to stop it exactly once.
    EXPECT_EQ(host.stopRequests, 1);
    EXPECT_TRUE(diagnostics.text().contains("gmail_service_stop"));
}

} // namespace
} // namespace veltrano::instant_mail
