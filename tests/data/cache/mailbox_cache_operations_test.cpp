/*
 * Tests refresh tokens and how caches on one file see each other. A token captured for an account
 * stays current until any write to that account through this or another cache on the file, a
 * forgetAccount or a clear. A save given a stale or foreign token fails with kChanged and writes
 * nothing. It also checks that forgetAccount removes every scope of one account and that a closed
 * cache refuses every operation.
 */
#include "mailbox_cache_fixture.h"

#include "data/cache/mailbox_cache_changed.h"

namespace veltrano::test {
namespace {

using MailboxCacheOperations = MailboxCacheFixture;

const QString kInbox = QStringLiteral("INBOX");
const QList<MailFolder> kFolders = {MailFolder("INBOX", "Inbox", "inbox", true, 1),
                                    MailFolder("Sent", "Sent", "sent", true)};
const CaughtFailure kChanged = stateFailure("Offline copy changed. Retry later.");

TEST_F(MailboxCacheOperations, ARefreshSavesFoldersThenHeadersWithOneToken)
{
    open();
    // A new file holds no snapshots and no bytes.
    EXPECT_EQ(cache->usage(), (MailboxCacheUsage{0, 0}));
    const ClientAccount account = imapAccount();
    const MailboxCacheRefresh token = runTask(cache->captureRefresh(account));
    EXPECT_TRUE(cache->isRefreshCurrent(token));

    runTask(cache->saveFolders(account, kFolders, token));
    EXPECT_TRUE(cache->isRefreshCurrent(token)) << "the save moved the token along";
    const QList<MailItem> page = {loaded(header(2), "two"), header(1)};
    runTask(cache->saveHeaders(account, kInbox, page, token));
    EXPECT_TRUE(cache->isRefreshCurrent(token));

    EXPECT_EQ(runTask(cache->folders(account)), kFolders);
    EXPECT_EQ(runTask(cache->messages(account, kInbox)), page);
    EXPECT_TRUE(runTask(cache->messages(account, "Sent")).isEmpty());
    const MailboxCacheUsage usage = cache->usage();
    EXPECT_EQ(usage.count, 2);
    // bytes is the total length of the encrypted column over all snapshot rows.
    EXPECT_EQ(usage.bytes,
              std::get<std::int64_t>(*inspect().scalar("SELECT sum(length(encrypted)) FROM snapshots")));
}

// Between a refresh's saveFolders and its saveHeaders, any other write to
// the same account makes the second save fail and write nothing; reads and
// writes that change nothing or concern another account do not.
TEST_F(MailboxCacheOperations, AnyOtherWriteToTheAccountMakesTheRefreshsNextSaveFail)
{
    using Step = std::function<void(MailboxCache &cache, MailboxCache &other)>;
    const ClientAccount account = imapAccount();
    const MailItem saved = header(1);
    struct Case {
        const char *name;
        Step between;
        bool stale;
    } const cases[] = {
        {"saveMessage", [&](auto &c, auto &) { runTask(c.saveMessage(account, saved.copyWith({.read = true}))); },
         true},
        {"saveHeaders of another folder",
         [&](auto &c, auto &) { runTask(c.saveHeaders(account, "Sent", {header(5, "Sent")})); }, true},
        {"forgetMessage in another folder", [&](auto &c, auto &) { runTask(c.forgetMessage(account, header(9, "Sent"))); },
         true},
        {"saveFolders without a token", [&](auto &c, auto &) { runTask(c.saveFolders(account, kFolders)); }, true},
        {"another refresh's save",
         [&](auto &c, auto &) {
             const MailboxCacheRefresh second = runTask(c.captureRefresh(account));
             runTask(c.saveHeaders(account, "Sent", {}, second));
         },
         true},
        {"a write through another cache on the file",
         [&](auto &, auto &o) { runTask(o.saveHeaders(account, "Sent", {header(5, "Sent")})); }, true},
        {"forgetAccount", [&](auto &c, auto &) { runTask(c.forgetAccount(account)); }, true},
        {"clearSavedMail", [&](auto &, auto &o) { runTask(o.clearSavedMail()); }, true},
        {"reads", [&](auto &c, auto &) { runTask(c.messages(account, kInbox)), runTask(c.folders(account)); }, false},
        {"saveMessage of a message not saved", [&](auto &c, auto &) { runTask(c.saveMessage(account, header(8))); },
         false},
        {"a refused save",
         [&](auto &c, auto &) { EXPECT_ANY_THROW(runTask(c.saveHeaders(account, kInbox, {header(0)}))); }, false},
        {"a write for another account",
         [&](auto &, auto &o) { runTask(o.saveHeaders(imapAccount("b"), kInbox, {header(1)})); }, false},
        {"another capture", [&](auto &c, auto &) { runTask(c.captureRefresh(account)); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file per case, with a second cache on it for the steps that write through
        // another connection.
        MailboxCacheRig rig;
        MailboxCache &cache = rig.open();
        std::unique_ptr<MailboxCache> other = rig.openCache();
        runTask(cache.saveHeaders(account, kInbox, {saved}));
        const MailboxCacheRefresh token = runTask(cache.captureRefresh(account));
        // The token's own save moves it along, so it is current when the step between runs.
        runTask(cache.saveFolders(account, kFolders, token));

        c.between(cache, *other);
        EXPECT_EQ(cache.isRefreshCurrent(token), !c.stale);
        const QList<MailItem> before = runTask(cache.messages(account, kInbox));
        const QList<MailItem> page = {header(2), saved};
        const CaughtFailure outcome = catchFailure([&] { runTask(cache.saveHeaders(account, kInbox, page, token)); });
        // A stale token fails before writing, so the INBOX list stays as read just before.
        EXPECT_EQ(outcome, c.stale ? kChanged : noFailure());
        EXPECT_EQ(runTask(cache.messages(account, kInbox)), c.stale ? before : page);
    }
}

TEST_F(MailboxCacheOperations, TokensBelongToTheirCacheAndAccount)
{
    open();
    std::unique_ptr<MailboxCache> other = openCache();
    const ClientAccount a = imapAccount("a");
    // A token from another cache on the same file is never current here, even with no write
    // between.
    const MailboxCacheRefresh foreign = runTask(other->captureRefresh(a));
    EXPECT_FALSE(cache->isRefreshCurrent(foreign));
    EXPECT_EQ(catchFailure([&] { runTask(cache->saveFolders(a, kFolders, foreign)); }), kChanged);

    const MailboxCacheRefresh ofB = runTask(cache->captureRefresh(imapAccount("b")));
    // A token captured for b fails for a, in either save.
    EXPECT_EQ(catchFailure([&] { runTask(cache->saveFolders(a, kFolders, ofB)); }), kChanged);
    EXPECT_THROW(runTask(cache->saveHeaders(a, kInbox, {header(1)}, ofB)), MailboxCacheChanged);
    // No save with a wrong token wrote a snapshot.
    EXPECT_EQ(cache->usage().count, 0);
}

TEST_F(MailboxCacheOperations, TwoCachesOnOneFileSeeEachOthersWrites)
{
    open();
    std::unique_ptr<MailboxCache> other = openCache();
    const ClientAccount account = imapAccount();
    runTask(cache->saveFolders(account, kFolders));
    runTask(cache->saveHeaders(account, kInbox, {header(2), header(1)}));
    EXPECT_EQ(runTask(other->folders(account)), kFolders);

    const MailboxCacheRefresh token = runTask(cache->captureRefresh(account));
    const MailItem read = header(1).copyWith({.read = true});
    // The other cache's write shows here on the next read and stales this cache's token.
    runTask(other->saveMessage(account, read));
    EXPECT_EQ(runTask(cache->messages(account, kInbox)), QList<MailItem>({header(2), read}));
    EXPECT_FALSE(cache->isRefreshCurrent(token));

    runTask(other->clearSavedMail());
    EXPECT_TRUE(runTask(cache->messages(account, kInbox)).isEmpty());
    EXPECT_EQ(cache->usage(), (MailboxCacheUsage{0, 0}));
}

TEST_F(MailboxCacheOperations, ForgetAccountDeletesEveryScopeOfThatAccountOnly)
{
    open();
    const ClientAccount a = imapAccount("a");
    // The same id on another port is one more scope of account a, so forgetAccount removes it too,
    // while b stays.
    const ClientAccount aOnOtherPort = imapAccount("a", 143);
    const ClientAccount b = imapAccount("b");
    for (const ClientAccount &account : {a, aOnOtherPort, b})
        runTask(cache->saveHeaders(account, kInbox, {header(1)}));
    const MailboxCacheRefresh token = runTask(cache->captureRefresh(a));

    runTask(cache->forgetAccount(a));
    EXPECT_TRUE(runTask(cache->messages(a, kInbox)).isEmpty());
    EXPECT_TRUE(runTask(cache->messages(aOnOtherPort, kInbox)).isEmpty());
    EXPECT_EQ(runTask(cache->messages(b, kInbox)).size(), 1);
    EXPECT_EQ(cache->usage().count, 1);
    EXPECT_FALSE(cache->isRefreshCurrent(token));
    EXPECT_EQ(catchFailure([&] { runTask(cache->saveFolders(a, kFolders, token)); }), kChanged);

    // The next operation registers the account again.
    runTask(cache->saveHeaders(a, kInbox, {header(3)}));
    EXPECT_EQ(runTask(cache->messages(a, kInbox)), QList<MailItem>{header(3)});
}

TEST_F(MailboxCacheOperations, ClearSavedMailDeletesEverythingAndStalesEveryEarlierToken)
{
    open();
    const ClientAccount a = imapAccount("a");
    const ClientAccount b = imapAccount("b");
    runTask(cache->saveFolders(a, kFolders));
    runTask(cache->saveHeaders(b, kInbox, {header(1)}));
    const MailboxCacheRefresh tokenA = runTask(cache->captureRefresh(a));
    const MailboxCacheRefresh tokenB = runTask(cache->captureRefresh(b));

    runTask(cache->clearSavedMail());
    EXPECT_EQ(cache->usage(), (MailboxCacheUsage{0, 0}));
    EXPECT_TRUE(runTask(cache->folders(a)).isEmpty());
    EXPECT_TRUE(runTask(cache->messages(b, kInbox)).isEmpty());
    EXPECT_FALSE(cache->isRefreshCurrent(tokenA));
    // A token captured before the clear fails even for the account whose list it held.
    EXPECT_EQ(catchFailure([&] { runTask(cache->saveHeaders(b, kInbox, {header(2)}, tokenB)); }), kChanged);

    // A token captured after the clear works.
    const MailboxCacheRefresh fresh = runTask(cache->captureRefresh(b));
    runTask(cache->saveHeaders(b, kInbox, {header(2)}, fresh));
    EXPECT_EQ(runTask(cache->messages(b, kInbox)), QList<MailItem>{header(2)});
}

TEST_F(MailboxCacheOperations, AClosedCacheRefusesEveryOperation)
{
    open();
    const ClientAccount account = imapAccount();
    runTask(cache->saveHeaders(account, kInbox, {header(1)}));
    const MailboxCacheRefresh token = runTask(cache->captureRefresh(account));
    runTask(cache->close());
    // A second close is accepted.
    runTask(cache->close());
    EXPECT_TRUE(cache->isClosed());
    // A closed cache reports no token as current.
    EXPECT_FALSE(cache->isRefreshCurrent(token));

    MailboxCache &c = *cache;
    // Account b was never used, so a new row in cache_owners would show an operation reached the
    // file.
    const ClientAccount unseen = imapAccount("b");
    const std::function<void()> operations[] = {
        [&] { runTask(c.captureRefresh(unseen)); },
        [&] { runTask(c.saveFolders(unseen, kFolders)); },
        [&] { runTask(c.saveHeaders(unseen, kInbox, {header(1)})); },
        [&] { runTask(c.saveMessage(unseen, header(1))); },
        [&] { runTask(c.forgetMessage(unseen, header(1))); },
        [&] { runTask(c.messages(unseen, kInbox)); },
        [&] { runTask(c.folders(unseen)); },
        [&] { runTask(c.forgetAccount(unseen)); },
        [&] { runTask(c.clearSavedMail()); },
        [&] { c.usage(); },
    };
    // Each one, usage() included even though it returns no task, fails the same way.
    for (const auto &operation : operations)
        EXPECT_EQ(catchFailure(operation), stateFailure("Mail cache is closed."));
    // Refused before the file was touched: no scope was registered.
    EXPECT_EQ(std::get<std::int64_t>(*inspect().scalar("SELECT count(*) FROM cache_owners")), 1);
}

} // namespace
} // namespace veltrano::test
