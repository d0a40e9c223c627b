/*
 * A gtest fixture that opens a real LocalData and a real MailboxCache in a fresh temporary folder
 * for each test. Both share one in-memory secure store and one manual clock. SetUp opens the local
 * data first and the cache second; TearDown checks that posted events drain, then closes the cache
 * before the local data. Helpers build accounts and inbox headers with fixed defaults, write
 * accounts into the vault, script the fake mail access, and count its recorded calls.
 */
#pragma once
// Real stores in a temporary folder (local data, offline copy, account vault
// in memory secure storage), a scripted mail access, notifications that
// post nothing, and the manual clock.

#include "data/cache/mailbox_cache.h"
#include "data/local/local_data.h"
#include "data/vaults/account_vault.h"
#include "data/vaults/mail_cache_vault.h"
#include "notifications/mail_notifications.h"
#include "platform/unavailable_notification_service.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/memory_secure_store.h"
#include "support/scripted_mail_access.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrano::test {

inline ClientAccount storedAccount(const QString &id, const QString &password = QStringLiteral("secret"),
                                   const QString &imapHost = QStringLiteral("imap.example.com"), quint16 imapPort = 993,
                                   const QString &username = {})
{
    ClientAccount::Fields f;
    f.id = id;
    f.email = id + QStringLiteral("@example.com");
    f.name = id;
    f.username = username.isEmpty() ? id : username;
    f.password = password;
    f.imapHost = imapHost;
    f.smtpHost = QStringLiteral("smtp.example.com");
    f.imapPort = imapPort;
    f.smtpPort = 465;
    return ClientAccount(f);
}

// The date is 1,700,000,000 + uid seconds UTC, so uid 3 gives ...003 with subject "Message 3", and
// higher uids are always later.
inline MailItem inboxHeader(qint64 uid, bool read = false)
{
    MailItem::Fields f;
    f.uid = uid;
    f.validity = 7;
    f.folder = QStringLiteral("INBOX");
    f.from = QStringLiteral("Sender");
    f.subject = QStringLiteral("Message %1").arg(uid);
    f.date = QDateTime::fromSecsSinceEpoch(1'700'000'000 + uid, Qt::UTC);
    f.read = read;
    return MailItem(f);
}

class StoresFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops SetUp before any store is opened when the temporary folder could not be created.
        ASSERT_TRUE(dir.isValid());
        // LocalData sits in an optional so it is built here, after the folder check, rather than
        // with the fixture.
        local.emplace(runTask(LocalData::open(dir.path(), secure, clock)));
        // The cache file lives in the same folder, and its vault wraps the same secure store that
        // LocalData uses.
        cache = runTask(MailboxCache::open(dir.filePath(QStringLiteral("mail-cache.db")), MailCacheVault(secure), clock));
    }
    void TearDown() override
    {
        // An EXPECT rather than an ASSERT, so the stores are still closed when events remain.
        EXPECT_TRUE(drainPostedEvents());
        // Closes in the reverse order of opening: the cache first, then the local data.
        runTask(cache->close());
        local->close();
    }

    // Writes through a vault over the same secure store the stores were opened with, so they can
    // read what is written here.
    void storeAccounts(const QList<ClientAccount> &accounts) { runTask(AccountVault(secure).write(accounts)); }
    ClientStore &store() { return local->settings(); }
    std::optional<QString> meta(const QString &key) { return store().syncMeta(key); }
    // An inbox with the given messages for the account.
    void serveInbox(const QString &accountId, const QList<MailItem> &messages)
    {
        // Replaces the account's folder list with exactly INBOX and Trash. The pages are keyed by
        // account and folder name.
        access->folderLists[accountId] = {MailFolder(QStringLiteral("INBOX"), QStringLiteral("Inbox"),
                                                     QStringLiteral("inbox"), true, std::nullopt),
                                          MailFolder(QStringLiteral("Trash"), QStringLiteral("Trash"),
                                                     QStringLiteral("trash"), true, std::nullopt)};
        access->pages[{accountId, QStringLiteral("INBOX")}] = messages;
    }
    int callsStartingWith(const QString &prefix) const
    {
        // Counts every recorded access call whose text begins with `prefix`, case-sensitively.
        return int(std::count_if(access->calls.begin(), access->calls.end(),
                                 [&](const QString &call) { return call.startsWith(prefix); }));
    }

    QTemporaryDir dir;
    MemorySecureStore secure;
    ManualClock clock;
    std::optional<LocalData> local;
    std::shared_ptr<MailboxCache> cache;
    std::shared_ptr<ScriptedMailAccess> access = std::make_shared<ScriptedMailAccess>();
    UnavailableNotificationService notificationService;
    // Members initialise in declaration order, so the service above exists before this refers to
    // it.
    MailNotifications notifications{notificationService};
};

} // namespace veltrano::test
