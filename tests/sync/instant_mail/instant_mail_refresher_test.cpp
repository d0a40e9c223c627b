/*
 * Tests how the refresher turns refresh requests into cached inbox updates through a scripted mail
 * access. It covers merging requests that arrive mid-refresh, ending a refresh quietly when the
 * account or a switch changes under it, retrying a lost cache race once, and doing nothing after
 * stop(). The fixture turns notifications on, stores account a1 with a two-message inbox, and
 * counts how often the refresher builds a gateway. access->hold() pauses a named call so a test
 * can act while a refresh is in flight, and release() lets it go on.
 */
#include "core/async/spawn.h"
#include "data/cache/mailbox_cache_changed.h"
#include "sync/instant_mail/instant_mail_refresher.h"
#include "support/qt_printers.h"
#include "support/recorded_diagnostics.h"
#include "support/stores_fixture.h"

namespace veltrano::instant_mail {
namespace {

using test::storedAccount;

class InstantMailRefresherTest : public test::StoresFixture {
protected:
    void SetUp() override
    {
        StoresFixture::SetUp();
        // Notifications must be on; with the switch off a refresh ends quietly, as the second test
        // shows.
        store().setSyncMeta(QStringLiteral("mailNotifications"), QStringLiteral("true"));
        storeAccounts({storedAccount(QStringLiteral("a1"))});
        serveInbox(QStringLiteral("a1"), {test::inboxHeader(3), test::inboxHeader(2)});
        // The gateway factory counts each build and always returns the same scripted access.
        refresher = std::make_unique<InstantMailRefresher>(
            *cache,
            [this](const ClientAccount &) {
                ++gatewaysBuilt;
                return std::static_pointer_cast<MailAccess>(access);
            },
            [this]() -> QCoro::Task<QList<ClientAccount>> { co_return co_await AccountVault(secure).read(); },
            store(), notifications, clock);
    }
    void TearDown() override
    {
        // Releases any held call before stop(), so a refresh paused by hold() can finish.
        access->release();
        test::runTask(refresher->stop());
        StoresFixture::TearDown();
    }
    // Starts a request without waiting for it; counts its completion.
    void requestLater(ClientAccount account)
    {
        // Spawns the request so the test can keep going while it runs; completed rises once the
        // request returns.
        async::spawn([](InstantMailRefresher *r, ClientAccount a, int *done) -> QCoro::Task<void> {
            co_await r->request(std::move(a));
            ++*done;
        }(refresher.get(), std::move(account), &completed));
    }
    QList<MailItem> cachedInbox()
    {
        return test::runTask(cache->messages(storedAccount(QStringLiteral("a1")), QStringLiteral("INBOX")));
    }

    std::unique_ptr<InstantMailRefresher> refresher;
    int gatewaysBuilt = 0;
    int completed = 0;
};

TEST_F(InstantMailRefresherTest, RequestsDuringARefreshGiveExactlyOneMoreWithTheNewestAccount)
{
    // Pauses the first refresh at its folder listing.
    access->hold(QStringLiteral("folders"));
    requestLater(storedAccount(QStringLiteral("a1")));
    // Waits until that refresh is actually blocked on folders before queueing more.
    ASSERT_TRUE(test::waitUntil([&] { return access->waiting() == 1; }));
    // Nine stale requests (an old password would end a refresh quietly),
    // then the current account: only the newest is refreshed next.
    for (int i = 0; i < 9; ++i)
        requestLater(storedAccount(QStringLiteral("a1"), QStringLiteral("old")));
    requestLater(storedAccount(QStringLiteral("a1")));
    access->release();
    // Eleven requests: the one in flight and the ten queued behind it.
    ASSERT_TRUE(test::waitUntil([&] { return completed == 11; }));
    // Two folder and two message listings: the held refresh plus exactly one more for all ten
    // queued requests.
    EXPECT_EQ(callsStartingWith(QStringLiteral("folders a1")), 2);
    EXPECT_EQ(callsStartingWith(QStringLiteral("messages a1")), 2);
    // One gateway is built and reused for both refreshes.
    EXPECT_EQ(gatewaysBuilt, 1);
    // Both served headers end up in the cache.
    EXPECT_EQ(cachedInbox().size(), 2);
    EXPECT_EQ(meta(QStringLiteral("instantMailStatus")), refresher_status::watching);
    EXPECT_TRUE(meta(QStringLiteral("instantMailLastRefreshAt")));
}

TEST_F(InstantMailRefresherTest, AChangedPasswordOrASwitchTurnedOffEndsTheRefreshQuietly)
{
    test::RecordedDiagnostics diagnostics;
    const std::function<void()> changes[] = {
        [&] { storeAccounts({storedAccount(QStringLiteral("a1"), QStringLiteral("changed"))}); },
        [&] { store().setSyncMeta(QStringLiteral("mailNotifications"), QStringLiteral("false")); },
        [&] { store().setSyncMeta(QStringLiteral("hidden-account:a1"), QStringLiteral("true")); },
    };
    for (const auto &change : changes) {
        // Each case starts with no recorded calls and with the refresh paused at folders.
        access->calls.clear();
        access->hold(QStringLiteral("folders"));
        completed = 0;
        requestLater(storedAccount(QStringLiteral("a1")));
        ASSERT_TRUE(test::waitUntil([&] { return access->waiting() == 1; }));
        // The change lands while the refresh is held, so the refresh must notice it after release.
        change();
        access->release();
        ASSERT_TRUE(test::waitUntil([&] { return completed == 1; }));
        // No message listing, nothing cached, and no status or refresh time mean the refresh ended
        // without saving anything.
        EXPECT_EQ(callsStartingWith(QStringLiteral("messages")), 0);
        EXPECT_TRUE(cachedInbox().isEmpty());
        EXPECT_FALSE(meta(QStringLiteral("instantMailStatus")));
        EXPECT_FALSE(meta(QStringLiteral("instantMailLastRefreshAt")));
        // Back as it was for the next case.
        storeAccounts({storedAccount(QStringLiteral("a1"))});
        store().setSyncMeta(QStringLiteral("mailNotifications"), QStringLiteral("true"));
        store().removeSyncMeta(QStringLiteral("hidden-account:a1"));
    }
    // None of these quiet endings logs a refresh failure.
    EXPECT_FALSE(diagnostics.text().contains("gmail_refresh"));
}

TEST_F(InstantMailRefresherTest, ALostCacheRaceIsRetriedOnceThenReported)
{
    test::RecordedDiagnostics diagnostics;
    // One scripted cache race: the retry succeeds, so folders is listed twice and the status stays
    // watching.
    access->failures = {std::make_exception_ptr(MailboxCacheChanged())};
    test::runTask(refresher->request(storedAccount(QStringLiteral("a1"))));
    EXPECT_EQ(callsStartingWith(QStringLiteral("folders a1")), 2);
    EXPECT_EQ(meta(QStringLiteral("instantMailStatus")), refresher_status::watching);

    // Two races in a row use up the single retry; the status becomes retrying and the failure is
    // logged.
    access->failures = {std::make_exception_ptr(MailboxCacheChanged()), std::make_exception_ptr(MailboxCacheChanged())};
    test::runTask(refresher->request(storedAccount(QStringLiteral("a1"))));
    EXPECT_EQ(meta(QStringLiteral("instantMailStatus")), refresher_status::retrying);
    const QByteArray log = diagnostics.text();
    EXPECT_TRUE(log.contains("gmail_refresh_failed"));
    EXPECT_TRUE(log.contains("MailboxCacheChanged"));
}

TEST_F(InstantMailRefresherTest, AnInboxlessListingSavesNothingAndAStoppedRefresherBuildsNothing)
{
    // With this listing the refresher lists no messages and writes no status.
    access->folderLists[QStringLiteral("a1")] = {
        MailFolder(QStringLiteral("INBOX"), QStringLiteral("Inbox"), QStringLiteral("inbox"), false, std::nullopt)};
    test::runTask(refresher->request(storedAccount(QStringLiteral("a1"))));
    EXPECT_EQ(callsStartingWith(QStringLiteral("messages")), 0);
    EXPECT_FALSE(meta(QStringLiteral("instantMailStatus")));

    test::runTask(refresher->stop());
    // stop() ends with the gateway's closeBrowsing call.
    EXPECT_EQ(access->calls.last(), QStringLiteral("closeBrowsing"));
    const int built = gatewaysBuilt;
    access->calls.clear();
    // A request after stop() builds no gateway and makes no call.
    test::runTask(refresher->request(storedAccount(QStringLiteral("a1"))));
    EXPECT_EQ(gatewaysBuilt, built);
    EXPECT_TRUE(access->calls.isEmpty());
}

} // namespace
} // namespace veltrano::instant_mail
