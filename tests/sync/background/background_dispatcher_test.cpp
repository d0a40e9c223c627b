/*
 * Builds the background task handlers from an environment: a temporary support folder, an
 * in-memory secure store, a manual clock, a notification service that is unavailable, a mailbox
 * factory that records moves, and scripted mail access. Each test invokes a task by name with
 * optional input and checks the returned flag, the scripted mail calls, the recorded moves, and
 * sync meta read back by opening the local data afresh. It covers rejection of bad targets,
 * periodic checks of every account or of one target, stopping mid-check, and a pending delete that
 * acts once.
 */
#include "data/local/local_data.h"
#include "data/vaults/account_vault.h"
#include "notifications/deferred_notification_delete.h"
#include "platform/unavailable_notification_service.h"
#include "sync/background/background_dispatcher.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/memory_secure_store.h"
#include "support/qt_printers.h"
#include "support/scripted_mail_access.h"
#include "support/stores_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrano {
namespace {

using test::storedAccount;

// Offers fixed INBOX and Trash folders and records each move as account, uid and destination; the
// other actions do nothing.
class RecordingMailbox : public NotificationMailbox {
public:
    explicit RecordingMailbox(QStringList &calls) : _calls(calls) {}
    QCoro::Task<QList<MailFolder>> folders(ClientAccount) override
    {
        co_return QList<MailFolder>{MailFolder(QStringLiteral("INBOX"), QStringLiteral("Inbox"), QStringLiteral("inbox"), true, std::nullopt),
                                    MailFolder(QStringLiteral("Trash"), QStringLiteral("Trash"), QStringLiteral("trash"), true, std::nullopt)};
    }
    QCoro::Task<void> markRead(ClientAccount, MailItem) override { co_return; }
    QCoro::Task<void> move(ClientAccount a, MailItem m, QString destination) override
    {
        _calls << QStringLiteral("move %1 %2 %3").arg(a.id()).arg(m.uid()).arg(destination);
        co_return;
    }
    QCoro::Task<void> closeBrowsing() override { co_return; }

private:
    // Refers to the test's list, which must outlive every mailbox the factory hands out.
    QStringList &_calls;
};

class BackgroundDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        support = dir.filePath(QStringLiteral("support"));
        // Two stored accounts, a1 and a2, in the in-memory secure store.
        test::runTask(AccountVault(secure).write({storedAccount(QStringLiteral("a1")), storedAccount(QStringLiteral("a2"))}));
        for (const QString &id : {QStringLiteral("a1"), QStringLiteral("a2")}) {
            // Each account has one INBOX that lists a single header.
            access->folderLists[id] = {MailFolder(QStringLiteral("INBOX"), QStringLiteral("Inbox"), QStringLiteral("inbox"), true, std::nullopt)};
            access->pages[{id, QStringLiteral("INBOX")}] = {test::inboxHeader(1)};
        }
        handlers = backgroundDispatcher(BackgroundDispatcherEnvironment{
            .supportFolder = support,
            .secureStore = secure,
            .notifications = notifications,
            .clock = clock,
            .mailboxFactory = [this](MailAccountResolver) -> std::shared_ptr<NotificationMailbox> {
                // Every mailbox the dispatcher creates records into the same moves list.
                return std::make_shared<RecordingMailbox>(moves);
            },
            .mailAccessFactory = test::ScriptedMailAccess::factoryOf(access),
        });
    }
    // Opens and closes the local data on each read so it sees the dispatcher's latest writes
    // without holding the database open.
    std::optional<QString> meta(const QString &key)
    {
        LocalData data = test::runTask(LocalData::open(support, secure, clock));
        const std::optional<QString> value = data.settings().syncMeta(key);
        data.close();
        return value;
    }
    bool task(const QString &name, std::optional<QVariantMap> input)
    {
        return test::runTask(handlers.task(name, std::move(input)));
    }

    QTemporaryDir dir;
    QString support;
    MemorySecureStore secure;
    ManualClock clock;
    UnavailableNotificationService service;
    MailNotifications notifications{service};
    std::shared_ptr<test::ScriptedMailAccess> access = std::make_shared<test::ScriptedMailAccess>();
    QStringList moves;
    BackgroundTaskHandlers handlers;
};

TEST_F(BackgroundDispatcherTest, ABadTargetOpensNothingAndUnknownTasksFinish)
{
    // The targets are one with a space, one of 129 characters, a non-string, a path-like value and
    // an empty string. Each finishes with true, yet the support folder is never created and no
    // mail call is made.
    const QVariant bad[] = {QStringLiteral("a b"), QString(129, u'a'), 42, QStringLiteral("../a1"), QString()};
    for (const QVariant &value : bad)
        EXPECT_TRUE(task(background_task::periodicMail, QVariantMap{{QStringLiteral("targetAccountId"), value}}));
    // An unknown task name also reports completion rather than failure.
    EXPECT_TRUE(task(QStringLiteral("veltrano.something-else"), std::nullopt));
    EXPECT_FALSE(QDir(support).exists());
    EXPECT_TRUE(access->calls.isEmpty());
}

TEST_F(BackgroundDispatcherTest, ThePeriodicTaskChecksEveryAccountOrTheTargetAndStopsWhenAsked)
{
    // Without input, every account's inbox is listed, two in all.
    EXPECT_TRUE(task(background_task::periodicMail, std::nullopt));
    EXPECT_EQ(access->calls.filter(QStringLiteral("messages")).size(), 2);
    EXPECT_EQ(meta(QStringLiteral("backgroundStatus")), QStringLiteral("Background check completed"));

    access->calls.clear();
    EXPECT_TRUE(task(background_task::periodicMail, QVariantMap{{QStringLiteral("targetAccountId"), QStringLiteral("a2")}}));
    EXPECT_EQ(access->calls.filter(QStringLiteral("messages")), QStringList{QStringLiteral("messages a2 INBOX")});

    // The scheduler stops the task while the first inbox is listed.
    access->calls.clear();
    // Holds the first listing so stop() arrives mid-check. The task still returns true after
    // listing only one inbox and records that more work is queued.
    access->hold(QStringLiteral("messages"));
    QCoro::Task<bool> running = handlers.task(background_task::periodicMail, std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return access->waiting() == 1; }));
    handlers.stop();
    access->release();
    EXPECT_TRUE(test::runTask(std::move(running)));
    EXPECT_EQ(access->calls.filter(QStringLiteral("messages")).size(), 1);
    EXPECT_EQ(meta(QStringLiteral("backgroundStatus")), QStringLiteral("More work queued for the next check"));
}

TEST_F(BackgroundDispatcherTest, APendingDeleteRunsTheNotificationActionOnce)
{
    MailNotificationSelection selection;
    selection.accountId = QStringLiteral("a1");
    selection.uid = 42;
    selection.uidValidity = 7;
    // A remove action for a1, uid 42, due 600 s after the clock's current time.
    const DeferredNotificationDelete deferred({selection, MailNotificationAction::remove}, clock.now().addSecs(600));
    EXPECT_TRUE(task(background_task::pendingDelete, deferred.toInput()));
    // The second run sees the completed state file and does not move the message again.
    EXPECT_TRUE(task(background_task::pendingDelete, deferred.toInput()));
    EXPECT_EQ(moves, QStringList{QStringLiteral("move a1 42 Trash")});
    QFile state(deferred.stateFile(support));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    EXPECT_EQ(state.readAll(), QByteArray("completed"));
    // A malformed selection finishes with true and moves nothing.
    EXPECT_TRUE(task(background_task::pendingDelete, QVariantMap{{QStringLiteral("selection"), QStringLiteral("x")}}));
    EXPECT_EQ(moves.size(), 1);
}

} // namespace
} // namespace veltrano
