// The storage figures on real stores, and clearing the offline copies
// under the settings store's operation gate.

#include "ui/storage/storage_state.h"

#include "data/local/local_data.h"
#include "data/vaults/mail_cache_vault.h"
#include "support/async_test.h"
#include "support/child_process.h"
#include "support/manual_clock.h"
#include "support/memory_secure_store.h"
#include "support/qt_printers.h"
#include "support/scripted_confirm_dialogs.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrano::storage::test {

// Child process role: it takes the settings store's operation gate for the database path passed as
// argument 0, reports "held", and keeps the gate until the parent writes a line.
VELTRANO_CHILD_ROLE(holdStorageGate)
{
    const auto gate = SyncOperationGate::forDatabase(arguments.value(0));
    veltrano::test::runTask(gate.run({}, [](FlowContext) -> QCoro::Task<void> {
        veltrano::test::ChildProcess::say("held");
        veltrano::test::ChildProcess::hear();
        co_return;
    }));
    return 0;
}

namespace {

using veltrano::test::runTask;
using veltrano::test::waitUntil;

// Gives saveSomeMail an account to file the folder under.
ClientAccount account()
{
    ClientAccount::Fields f;
    f.id = QStringLiteral("a1");
    f.email = QStringLiteral("a1@example.com");
    f.username = f.email;
    f.password = QStringLiteral("secret");
    f.imapHost = QStringLiteral("imap.example.com");
    f.smtpHost = QStringLiteral("smtp.example.com");
    f.imapPort = 993;
    f.smtpPort = 465;
    return ClientAccount(f);
}

class Storage : public ::testing::Test {
protected:
    // Opens the local data and an encrypted mail cache in a fresh temporary directory for each
    // test.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        local.emplace(runTask(LocalData::open(dir.path(), secure, clock)));
        cache = runTask(MailboxCache::open(dir.filePath(QStringLiteral("mail-cache.db")), MailCacheVault(secure), clock));
    }
    // The state goes first, since it refers to the cache and the stores; then the cache closes,
    // then the local data.
    void TearDown() override
    {
        state.reset();
        runTask(cache->close());
        local->close();
    }
    // Builds a new state on each call, replacing the previous one; withCache false passes nullptr
    // instead of the cache.
    void open(bool withCache = true)
    {
        state = std::make_unique<StorageState>(
            StorageInputs{local->settings(), local->drafts(), withCache ? cache : nullptr, confirms});
    }
    // Saves one folder so the cache holds data and clearing becomes enabled.
    void saveSomeMail()
    {
        runTask(cache->saveFolders(account(), {MailFolder(QStringLiteral("INBOX"), QStringLiteral("Inbox"),
                                                          QStringLiteral("inbox"), true)}));
    }

    QTemporaryDir dir;
    MemorySecureStore secure;
    ManualClock clock;
    std::optional<LocalData> local;
    std::shared_ptr<MailboxCache> cache;
    ScriptedConfirmDialogs confirms;
    std::unique_ptr<StorageState> state;
};

// 1 MB here is 1,048,576 bytes. So 1,572,864 bytes is exactly 1.5 MB, and 5,243 bytes is just over
// 0.005 MB, which rounds up to 0.01.
TEST_F(Storage, SizesInMegabytesWithTwoDecimals)
{
    EXPECT_EQ(StorageState::sizeText(0), "0.00 MB");
    EXPECT_EQ(StorageState::sizeText(1'572'864), "1.50 MB");
    EXPECT_EQ(StorageState::sizeText(104'857'600), "100.00 MB");
    EXPECT_EQ(StorageState::sizeText(5'243), "0.01 MB");
}

TEST_F(Storage, FiguresOfAnEmptyDeviceAndWithoutACache)
{
    open();
    EXPECT_EQ(state->cacheText(), "0.00 MB of encrypted saved mail data");
    EXPECT_FALSE(state->clearEnabled());
    EXPECT_EQ(state->draftText(), "0 of 1,000 files \u2022 0.00 MB of 100 MB");
    EXPECT_EQ(state->statusMessage(), std::nullopt);

    // Three attachments totalling 1,572,864 bytes, the same 1.50 MB as in the size test.
    runTask(local->drafts().addAttachment(QStringLiteral("a.bin"), QByteArray(1'000'000, 'a')));
    runTask(local->drafts().addAttachment(QStringLiteral("b.bin"), QByteArray(500'000, 'b')));
    runTask(local->drafts().addAttachment(QStringLiteral("c.bin"), QByteArray(72'864, 'c')));
    // Reopened after adding, so the new state reads the fresh figures.
    open(false);
    EXPECT_EQ(state->cacheText(), "Offline storage unavailable");
    EXPECT_FALSE(state->clearEnabled());
    EXPECT_EQ(state->draftText(), "3 of 1,000 files \u2022 1.50 MB of 100 MB");
}

TEST_F(Storage, ClearingAsksFirstThenEmptiesTheCopies)
{
    saveSomeMail();
    open();
    ASSERT_TRUE(state->clearEnabled());
    const MailboxCacheUsage before = *state->cacheUsage();

    // false stands for a cancelled question and an empty optional for a dismissed one.
    for (const std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
        confirms.answer(answer);
        runTask(state->clear());
        EXPECT_EQ(cache->usage(), before) << "a cancelled or dismissed question clears nothing";
    }
    // front() is the first of the questions asked.
    EXPECT_EQ(confirms.asked().front().title, "Clear saved mail copies?");
    EXPECT_EQ(confirms.asked().front().confirmLabel, "Clear copies");

    confirms.answer(true);
    runTask(state->clear());
    EXPECT_EQ(state->cacheText(), "0.00 MB of encrypted saved mail data");
    EXPECT_FALSE(state->clearEnabled());
    EXPECT_FALSE(state->busy());
    EXPECT_EQ(state->statusMessage(), "Saved mail copies cleared. Normal checks can download them again.");
}

// A child process holds the gate on the settings database. Clearing reports the busy gate and
// leaves both the cache and the state's figures as they were, with clearing still enabled.
TEST_F(Storage, AGateHeldByAnotherProcessLeavesTheCopies)
{
    saveSomeMail();
    open();
    const MailboxCacheUsage before = *state->cacheUsage();
    veltrano::test::ChildProcess child("holdStorageGate",
                                       {QDir(dir.path()).filePath(QString::fromLatin1(LocalData::settingsFileName))});
    // Waits until the child holds the gate before clearing.
    ASSERT_EQ(child.readLine(), "held");
    confirms.answer(true);
    runTask(state->clear());
    EXPECT_EQ(state->statusMessage(), "Another mail check is finishing. Try again shortly.");
    EXPECT_EQ(cache->usage(), before);
    EXPECT_EQ(*state->cacheUsage(), before);
    EXPECT_TRUE(state->clearEnabled());
    // Releases the child, which then exits with 0.
    child.writeLine("release");
    EXPECT_EQ(child.waitForExit(), 0);
}

// Clearing a closed cache gives the general failure sentence. Disposing the screen while the
// question is still open means a later yes clears nothing.
TEST_F(Storage, AClosedCacheGivesTheGeneralSentenceAndAClosedScreenNothing)
{
    saveSomeMail();
    open();
    runTask(cache->close());
    confirms.answer(true);
    runTask(state->clear());
    EXPECT_EQ(state->statusMessage(), "Could not clear saved mail copies. Please try again.");

    // Closed while the question is open: nothing is cleared.
    cache = runTask(MailboxCache::open(dir.filePath(QStringLiteral("mail-cache.db")), MailCacheVault(secure), clock));
    saveSomeMail();
    open();
    // Started, but left waiting at the confirmation.
    auto clearing = state->clear();
    ASSERT_TRUE(waitUntil([&] { return confirms.waiting(); }));
    // Disposed before the answer arrives, so the confirmed clear finds a disposed screen.
    state->dispose();
    confirms.answer(true);
    runTask(std::move(clearing));
    // The saved folder remains.
    EXPECT_NE(cache->usage().count, 0);
}

} // namespace
} // namespace veltrano::storage::test
