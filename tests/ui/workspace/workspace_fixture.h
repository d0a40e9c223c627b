#pragma once
// A workspace state on real stores (local data, offline copy, account vault
// in memory secure storage) in a temporary folder, with a scripted mail
// access (or the one `mailAccessFactory` builds) and the manual clock. The
// mail refresh and synchronisation jobs count their runs; a test may make
// them fail.

#include "data/cache/mailbox_cache.h"
#include "data/local/local_data.h"
#include "data/vaults/account_vault.h"
#include "data/vaults/mail_cache_vault.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/memory_secure_store.h"
#include "support/scripted_mail_access.h"
#include "ui/workspace/workspace_state.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

namespace veltrano::test {

inline ClientAccount passwordAccount(const QString &id, const QString &password = QStringLiteral("secret"))
{
    ClientAccount::Fields f;
    f.id = id;
    f.email = id + QStringLiteral("@example.com");
    f.name = id;
    f.username = id;
    f.password = password;
    f.imapHost = QStringLiteral("imap.example.com");
    f.smtpHost = QStringLiteral("smtp.example.com");
    f.imapPort = 993;
    f.smtpPort = 465;
    return ClientAccount(f);
}

inline ClientAccount oauthAccount(const QString &id, const QString &provider)
{
    ClientAccount::Fields f = passwordAccount(id, QString()).fields();
    f.authentication = MailAuthentication::oauth2;
    f.oauthProvider = provider;
    f.oauthAccessToken = QStringLiteral("access");
    f.oauthRefreshToken = QStringLiteral("refresh");
    return ClientAccount(f);
}

inline MailFolder folder(const QString &path, const QString &role = {}, std::optional<qint64> unread = {})
{
    return MailFolder(path, path, role, true, unread);
}

inline MailItem header(const QString &folderPath, qint64 uid, const QString &subject = {})
{
    MailItem::Fields f;
    f.uid = uid;
    f.validity = 7;
    f.folder = folderPath;
    f.from = QStringLiteral("Sender");
    f.subject = subject.isEmpty() ? QStringLiteral("Message %1").arg(uid) : subject;
    f.date = QDateTime::fromSecsSinceEpoch(1'700'000'000 + uid, Qt::UTC);
    return MailItem(f);
}

class WorkspaceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        local.emplace(runTask(LocalData::open(dir.path(), secure, clock)));
        cache = runTask(MailboxCache::open(dir.filePath(QStringLiteral("mail-cache.db")), MailCacheVault(secure), clock));
    }

    void TearDown() override
    {
        state.reset();
        // Tasks left running end on the event loop before the stores close.
        settle();
        runTask(cache->close());
        local->close();
    }

    // Waits until what the clock made due has run, through everything it
    // queued on the event loop.
    void settle() { EXPECT_TRUE(waitUntilSettled([this] { return clock.nothingDue(); })) << "the clock's work did not end"; }

    void storeAccounts(const QList<ClientAccount> &accounts) { runTask(AccountVault(secure).write(accounts)); }
    QList<ClientAccount> storedAccounts() { return runTask(AccountVault(secure).read()); }
    ClientStore &store() { return local->settings(); }
    std::optional<QString> meta(const QString &key) { return store().syncMeta(key); }

    WorkspaceInputs inputs()
    {
        return WorkspaceInputs{
            .store = local->settings(),
            .drafts = local->drafts(),
            .cache = cache,
            .secureStore = secure,
            .unreadIndicator = WindowsUnreadIndicator(channels),
            .mailAccess = mailAccessFactory ? mailAccessFactory : ScriptedMailAccess::factoryOf(access),
            .clock = clock,
            .syncPasses = syncPasses,
        };
    }

    WorkspaceJobs jobs()
    {
        return WorkspaceJobs{
            .mailRefresh = [this]() -> QCoro::Task<bool> {
                ++mailRefreshRuns;
                if (!mailRefreshFailures.empty()) {
                    const std::exception_ptr failure = mailRefreshFailures.front();
                    mailRefreshFailures.pop_front();
                    std::rethrow_exception(failure);
                }
                co_return true;
            },
            .synchronisation = [this]() -> QCoro::Task<bool> {
                ++synchronisationRuns;
                co_return true;
            },
        };
    }

    // Builds and starts the workspace and waits until its accounts are
    // loaded.
    void startWorkspace()
    {
        state = std::make_unique<WorkspaceState>(inputs(), jobs());
        state->start();
        ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    }

    QTemporaryDir dir;
    MemorySecureStore secure;
    ManualClock clock;
    ChannelRegistry channels;
    std::optional<LocalData> local;
    std::shared_ptr<MailboxCache> cache;
    std::shared_ptr<ScriptedMailAccess> access = std::make_shared<ScriptedMailAccess>();
    MailAccessFactory mailAccessFactory;
    WorkspaceSyncPasses syncPasses;
    std::unique_ptr<WorkspaceState> state;
    int mailRefreshRuns = 0;
    int synchronisationRuns = 0;
    std::deque<std::exception_ptr> mailRefreshFailures;
};

} // namespace veltrano::test
