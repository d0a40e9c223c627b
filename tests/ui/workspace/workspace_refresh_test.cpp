#include "mail_window_fixture.h"

#include "data/gate/sync_operation_failures.h"
#include "domain/mail_failure.h"
#include "support/failure_of.h"
#include "support/qt_printers.h"

using namespace std::chrono_literals;

namespace veltrano::test {
namespace {

const QString kOffline = QStringLiteral("Mail offline \u2014 retrying automatically");

QList<MailItem> inboxRange(qint64 newest, qint64 oldest)
{
    QList<MailItem> items;
    for (qint64 uid = newest; uid >= oldest; --uid)
        items.append(header("INBOX", uid));
    return items;
}

class WorkspaceRefreshTest : public MailWindowFixture {
protected:
    void SetUp() override
    {
        MailWindowFixture::SetUp();
        channels.registerHandler(WindowsUnreadIndicator::channelName,
                                 [this](const std::string &method, const ChannelValue &argument) {
                                     if (method == "alertNewMail")
                                         ++flashes;
                                     else if (const auto *count = std::get_if<std::int64_t>(&argument))
                                         counts.append(*count);
                                     return ChannelReply::success();
                                 });
    }

    QStringList callsOf(const QString &prefix) const
    {
        QStringList kept;
        for (const QString &call : access->calls) {
            if (call.startsWith(prefix))
                kept.append(call);
        }
        return kept;
    }

    QList<std::int64_t> counts;
    int flashes = 0;
};

// A list longer than one page keeps its older messages, with the flags the
// server has now, below the fresh page; one page or less is replaced.
TEST_F(WorkspaceRefreshTest, ARefreshKeepsOlderLoadedMessagesWithFreshFlags)
{
    open(inboxRange(120, 71));
    state->mailboxView().setLoadedMessages(inboxRange(120, 1), true);
    access->refreshed = [](const MailItem &item) { return item.copyWith({.read = true}); };
    EXPECT_TRUE(runTask(state->periodicMailRefresh().run()));
    EXPECT_EQ(callsOf("refreshLoadedHeaders"), QStringList({"refreshLoadedHeaders a1 INBOX 70"}));
    ASSERT_EQ(state->mailboxView().messages().size(), 120);
    EXPECT_TRUE(loaded(70)->read());
    EXPECT_FALSE(loaded(71)->read());

    access->calls.clear();
    access->refreshed = [](const MailItem &item) { return item.copyWith({.starred = true}); };
    // Two new messages: the page now ends at 73, so 72 and 71 are older too.
    access->pages[{"a1", "INBOX"}] = inboxRange(122, 73);
    EXPECT_TRUE(runTask(state->periodicMailRefresh().run()));
    EXPECT_EQ(callsOf("refreshLoadedHeaders"), QStringList({"refreshLoadedHeaders a1 INBOX 72"}));
    ASSERT_EQ(state->mailboxView().messages().size(), 122);
    EXPECT_EQ(state->mailboxView().messages().first().uid(), 122);
    EXPECT_EQ(state->mailboxView().messages().last().uid(), 1);
    EXPECT_FALSE(loaded(73)->starred());
    EXPECT_TRUE(loaded(72)->starred());
    EXPECT_TRUE(loaded(1)->starred());
    EXPECT_TRUE(state->mailboxView().reachedOldest());

    // 50 loaded: the page alone, and the list no longer reaches the oldest.
    state->mailboxView().setLoadedMessages(inboxRange(122, 73), true);
    access->calls.clear();
    access->pages[{"a1", "INBOX"}] = inboxRange(123, 74);
    EXPECT_TRUE(runTask(state->periodicMailRefresh().run()));
    EXPECT_TRUE(callsOf("refreshLoadedHeaders").isEmpty());
    EXPECT_EQ(state->mailboxView().messages().size(), 50);
    EXPECT_FALSE(state->mailboxView().reachedOldest());
}

TEST_F(WorkspaceRefreshTest, NothingToRefreshAnswersFalse)
{
    open({header("INBOX", 1)});
    runTask(state->mailboxRefresh().changeFolder(QString::fromUtf16(WorkspaceState::kDraftsView)));
    access->calls.clear();
    EXPECT_FALSE(runTask(state->periodicMailRefresh().run()));
    EXPECT_TRUE(access->calls.isEmpty());
}

// A periodic refresh shows nothing once an action started meanwhile.
TEST_F(WorkspaceRefreshTest, ARefreshThatLostTheWorkspaceChangesNothing)
{
    open(inboxRange(5, 1));
    access->pages[{"a1", "INBOX"}] = inboxRange(6, 1);
    access->hold("messages");
    auto refreshing = state->periodicMailRefresh().run();
    ASSERT_TRUE(waitUntil([&] { return access->waiting() == 1; }));
    auto gate = holdBusy();
    access->release();
    EXPECT_TRUE(runTask(std::move(refreshing)));
    EXPECT_EQ(state->mailboxView().messages().size(), 5);
    gate->setValue(true);
}

TEST_F(WorkspaceRefreshTest, NewInboxMailFlashesOnceAndSendsTheUnreadCount)
{
    const struct {
        std::optional<QString> setting;
        bool alerts;
    } cases[] = {{std::nullopt, true}, {QStringLiteral("false"), false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.alerts);
        if (c.setting)
            store().setSyncMeta("mailNotifications", *c.setting);
        counts.clear();
        flashes = 0;
        // The first observation only records what is there.
        const qint64 base = c.alerts ? 10 : 20;
        access->folderLists["a1"][0] = folder("INBOX", "inbox", 3);
        access->pages[{"a1", "INBOX"}] = {unread(header("INBOX", base))};
        if (!state) {
            open(access->pages[{"a1", "INBOX"}]);
            counts.clear(); // the explicit refresh of opening sent one
        }
        ASSERT_TRUE(runTask(state->periodicMailRefresh().run()));
        EXPECT_EQ(flashes, 0);

        access->folderLists["a1"][0] = folder("INBOX", "inbox", 4);
        access->pages[{"a1", "INBOX"}] = {unread(header("INBOX", base + 1)), unread(header("INBOX", base))};
        ASSERT_TRUE(runTask(state->periodicMailRefresh().run()));
        ASSERT_TRUE(runTask(state->periodicMailRefresh().run()));
        EXPECT_EQ(flashes, c.alerts ? 1 : 0);
        EXPECT_EQ(counts, c.alerts ? QList<std::int64_t>({3, 4, 4}) : QList<std::int64_t>({0, 0, 0}));
        EXPECT_EQ(state->mailboxView().messages().size(), 2);
    }
}

// The explicit refresh (after a folder action, an account change or a
// notification) ends like the periodic one: the taskbar count, the new-mail
// flash, and the body prefetch 2 s later. Reading a message moves the
// taskbar count together with the sidebar's.
TEST_F(WorkspaceRefreshTest, TheExplicitRefreshObservesTheInboxAndPrefetches)
{
    const auto explicitRefresh = [&] { runTask(state->run([this] { return state->mailboxRefresh().refreshData(); })); };
    open({unread(header("INBOX", 10))});
    EXPECT_EQ(counts, QList<std::int64_t>({3}));
    EXPECT_EQ(flashes, 0);

    access->folderLists["a1"][0] = folder("INBOX", "inbox", 4);
    access->pages[{"a1", "INBOX"}] = {unread(header("INBOX", 11)), unread(header("INBOX", 10))};
    explicitRefresh();
    EXPECT_EQ(flashes, 1);
    EXPECT_EQ(counts, QList<std::int64_t>({3, 4}));

    runTask(window->messageReader().openMessage(*loaded(11)));
    ASSERT_TRUE(waitUntil([&] { return state->workspaceReading().pendingUpdates() == 0; }));
    EXPECT_EQ(unreadIn("INBOX"), 3);
    EXPECT_EQ(counts.last(), 3);

    window.reset();
    state.reset();
    ClientAccount::Fields f = passwordAccount("y1").fields();
    f.imapHost = QStringLiteral("imap.mail.yahoo.com");
    storeAccounts({ClientAccount(f)});
    access->folderLists["y1"] = {folder("INBOX", "inbox")};
    access->pages[{"y1", "INBOX"}] = {header("INBOX", 2), header("INBOX", 1)};
    startWorkspace();
    access->calls.clear();
    explicitRefresh();
    clock.advance(2s);
    EXPECT_TRUE(waitUntil([&] { return callsOf("prefetchBody").size() == 1; }));
}

// The inbox is observed beside another current folder; its failed listing
// only skips the observation.
TEST_F(WorkspaceRefreshTest, TheInboxIsObservedBesideAnotherFolder)
{
    open({header("INBOX", 3)});
    access->pages[{"a1", "Projects"}] = {header("Projects", 40)};
    runTask(window->chooseFolder("Projects"));
    access->folderLists["a1"][0] = folder("INBOX", "inbox");
    access->pages[{"a1", "INBOX"}] = {header("INBOX", 4), header("INBOX", 3).copyWith({.read = true})};
    access->calls.clear();
    counts.clear();
    ASSERT_TRUE(runTask(state->periodicMailRefresh().run()));
    EXPECT_EQ(callsOf("messages"), QStringList({"messages a1 Projects", "messages a1 INBOX"}));
    // Unknown inbox count: the unread headers of the inbox listing.
    EXPECT_EQ(counts, QList<std::int64_t>({1}));
    EXPECT_EQ(runTask(cache->messages(a1, "INBOX")).size(), 2);

    counts.clear();
    access->hold("messages a1 INBOX");
    auto refreshing = state->periodicMailRefresh().run();
    ASSERT_TRUE(waitUntil([&] { return access->waiting() == 1; }));
    access->failures.push_back(std::make_exception_ptr(MailFailure(QStringLiteral("down"), true)));
    access->release();
    EXPECT_TRUE(runTask(std::move(refreshing)));
    EXPECT_TRUE(counts.isEmpty());
    EXPECT_EQ(state->mailboxView().currentFolder(), "Projects");
}

TEST_F(WorkspaceRefreshTest, APullLongerThan15SecondsShowsTheOfflineStatus)
{
    int settingsPasses = 0;
    syncPasses.settings = [&](QList<ClientAccount>) -> QCoro::Task<SettingsSyncSummary> {
        ++settingsPasses;
        co_return SettingsSyncSummary{.paired = true};
    };
    open({header("INBOX", 1)});
    access->pages[{"a1", "INBOX"}] = {header("INBOX", 2), header("INBOX", 1)};
    access->hold("folders");
    auto pulling = state->periodicMailRefresh().pull();
    EXPECT_TRUE(state->periodicMailRefresh().pulling());
    clock.advance(14s);
    settle();
    EXPECT_TRUE(state->periodicMailRefresh().pulling());
    clock.advance(1s);
    runTask(std::move(pulling));
    EXPECT_FALSE(state->periodicMailRefresh().pulling());
    EXPECT_EQ(state->workspaceSyncStatus().mailStatus(), kOffline);
    ASSERT_TRUE(waitUntil([&] { return settingsPasses == 1; }));

    // The refresh itself was not stopped: at 20 s its result still shows.
    clock.advance(5s);
    access->release();
    ASSERT_TRUE(waitUntil([&] { return state->mailboxView().messages().size() == 2; }));

    runTask(state->periodicMailRefresh().pull());
    EXPECT_EQ(state->workspaceSyncStatus().mailStatus(), "Mail checks automatically");
}

// The prefetch reads one body ahead 2 s after a refresh; a failure pauses
// it for the account for 120 s.
TEST_F(WorkspaceRefreshTest, AFailedPrefetchPausesTheAccountFor120Seconds)
{
    ClientAccount::Fields f = passwordAccount("y1").fields();
    f.imapHost = QStringLiteral("imap.mail.yahoo.com");
    const ClientAccount yahoo(f);
    storeAccounts({yahoo});
    access->folderLists["y1"] = {folder("INBOX", "inbox")};
    access->pages[{"y1", "INBOX"}] = {header("INBOX", 2), header("INBOX", 1)};
    startWorkspace();
    const auto prefetches = [&] { return callsOf("prefetchBody").size(); };

    ASSERT_TRUE(runTask(state->periodicMailRefresh().run()));
    clock.advance(1s);
    settle();
    EXPECT_EQ(prefetches(), 0);
    access->failures.push_back(std::make_exception_ptr(MailFailure(QStringLiteral("slow"), true)));
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return prefetches() == 1 && access->failures.empty(); }));
    settle();

    ASSERT_TRUE(runTask(state->periodicMailRefresh().run()));
    clock.advance(2s);
    settle();
    EXPECT_EQ(prefetches(), 1);

    clock.advance(120s);
    access->readMessages.insert({"y1", "INBOX", header("INBOX", 2).identityKey()},
                                header("INBOX", 2).copyWith({.body = QStringLiteral("ahead"), .bodyLoaded = true}));
    ASSERT_TRUE(runTask(state->periodicMailRefresh().run()));
    clock.advance(2s);
    ASSERT_TRUE(waitUntil([&] { return state->mailboxView().messages().first().bodyLoaded(); }));
    EXPECT_EQ(prefetches(), 2);
    EXPECT_EQ(state->mailboxView().messages().first().body(), "ahead");
}

TEST_F(WorkspaceRefreshTest, TheSynchronisationJobRunsEveryStepAndFailsWithOneSentence)
{
    QList<QString> passes;
    syncPasses.settings = [&](QList<ClientAccount> accounts) -> QCoro::Task<SettingsSyncSummary> {
        passes.append(QStringLiteral("settings %1").arg(accounts.size()));
        throw MailFailure(QStringLiteral("settings down"), true);
        co_return SettingsSyncSummary{};
    };
    syncPasses.providerDrafts = [&](ClientAccount account, FlowContext) -> QCoro::Task<ProviderDraftPassOutcome> {
        passes.append(QStringLiteral("drafts ") + account.id());
        co_return ProviderDraftPassOutcome{.conflicts = 2, .queued = 1, .conflictingDraftIds = {"d1", "d2"}};
    };
    open({header("INBOX", 1)});
    const QString failed = QStringLiteral("Some mailbox changes could not finish. Saved work will retry.");

    // New accounts are enrolled in the provider-draft pass.
    EXPECT_EQ(failureMessage([&] { runTask(state->syncJob().run()); }), failed);
    EXPECT_EQ(passes, QList<QString>({"settings 1", "drafts a1"}));
    EXPECT_EQ(state->workspaceSyncStatus().draftConflictCount(), 2);
    EXPECT_EQ(state->workspaceSyncStatus().draftQueuedCount(), 1);
    EXPECT_EQ(state->workspaceSyncStatus().providerConflicts().value("a1"), QSet<QString>({"d1", "d2"}));

    store().setSyncMeta("provider-drafts:a1", "false");
    passes.clear();
    EXPECT_EQ(failureMessage([&] { runTask(state->syncJob().run()); }), failed);
    EXPECT_EQ(passes, QList<QString>({"settings 1"}));
    EXPECT_EQ(state->workspaceSyncStatus().draftConflictCount(), 0);
    EXPECT_TRUE(state->workspaceSyncStatus().providerConflicts().isEmpty());
    store().setSyncMeta("provider-drafts:a1", "true");

    syncPasses.settings = {};
    window.reset();
    state.reset();
    open({header("INBOX", 1)});
    // A held operation gate fails the draft pass alone.
    const SyncOperationGate gate = store().operationGate();
    auto blocker = std::make_shared<async::SharedOutcome<bool>>();
    auto holding = gate.run(FlowContext(), [blocker](FlowContext) -> QCoro::Task<void> { co_await *blocker; });
    passes.clear();
    EXPECT_EQ(failureMessage([&] { runTask(state->syncJob().run()); }), failed);
    EXPECT_TRUE(passes.isEmpty());
    blocker->setValue(true);
    runTask(std::move(holding));
    EXPECT_TRUE(runTask(state->syncJob().run()));
    EXPECT_EQ(passes, QList<QString>({"drafts a1"}));
}

// What a draft pass cannot do until the user acts is named with its cause
// and way out, also while the synchronisation retries.
TEST_F(WorkspaceRefreshTest, ADraftLeftUntilTheUserActsIsNamedInTheSyncStatus)
{
    const ProviderDraftStop tooLarge{ProviderDraftStop::Kind::tooLarge, "d1", "This draft is too large.",
                                     "Shorten it."};
    const ProviderDraftStop limit{ProviderDraftStop::Kind::limitReached, "d2", "Active provider draft limit reached.",
                                  "Send or delete drafts."};
    QList<ProviderDraftStop> reported = {tooLarge, limit};
    bool settingsFail = false;
    syncPasses.settings = [&](QList<ClientAccount>) -> QCoro::Task<SettingsSyncSummary> {
        if (settingsFail)
            throw MailFailure(QStringLiteral("settings down"), true);
        co_return SettingsSyncSummary{.paired = true};
    };
    int draftPasses = 0;
    syncPasses.providerDrafts = [&](ClientAccount, FlowContext) -> QCoro::Task<ProviderDraftPassOutcome> {
        ++draftPasses;
        co_return ProviderDraftPassOutcome{.stops = reported};
    };
    access->pages[{"a1", "INBOX"}] = {header("INBOX", 1)};
    WorkspaceJobs realSync = jobs();
    realSync.synchronisation = [this]() -> QCoro::Task<bool> { return state->syncJob().run(); };
    state = std::make_unique<WorkspaceState>(inputs(), realSync);
    state->start();
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    const auto synchronise = [&] {
        const int before = draftPasses;
        clock.advance(301s);
        state->synchronisationScheduler()->request(true);
        return waitUntil(
            [&] { return draftPasses > before && !state->synchronisationScheduler()->isRunning(); });
    };

    struct Case {
        const char *name;
        QList<ProviderDraftStop> stops;
        bool settingsFail;
        QString status;
    };
    const QList<Case> cases = {
        {"two stops", {tooLarge, limit}, false, "Draft sync: This draft is too large. Shorten it. (1 more draft waiting)"},
        {"one stop", {limit}, false, "Draft sync: Active provider draft limit reached. Send or delete drafts."},
        {"a stop while retrying", {limit}, true,
         "Draft sync: Active provider draft limit reached. Send or delete drafts."},
        {"nothing left", {}, true, "Draft and settings sync will retry automatically"},
        {"all clear", {}, false, "Drafts and settings synced"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reported = c.stops;
        settingsFail = c.settingsFail;
        ASSERT_TRUE(synchronise());
        EXPECT_EQ(state->workspaceSyncStatus().syncStatus(), c.status);
        EXPECT_EQ(state->workspaceSyncStatus().draftStops(), c.stops);
    }
}

TEST_F(WorkspaceRefreshTest, OnlyAccountsTheMailboxSynchronisesTakePart)
{
    const ClientAccount graph = oauthAccount("g1", "microsoft_graph");
    storeAccounts({graph});
    access->folderLists["g1"] = {folder("inbox-id", "inbox")};
    int settingsPasses = 0;
    syncPasses.settings = [&](QList<ClientAccount>) -> QCoro::Task<SettingsSyncSummary> {
        ++settingsPasses;
        co_return SettingsSyncSummary{.paired = true};
    };
    startWorkspace();
    EXPECT_FALSE(runTask(state->syncJob().run()));
    EXPECT_EQ(settingsPasses, 0);
    store().setSyncMeta("imap-preferences-account", "g1");
    EXPECT_TRUE(runTask(state->syncJob().run()));
    EXPECT_EQ(settingsPasses, 1);
}

} // namespace
} // namespace veltrano::test
