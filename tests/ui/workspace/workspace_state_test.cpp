/*
 * Tests WorkspaceState, which runs one user action at a time, turns failures into banner or status
 * sentences, drives the mail-refresh and synchronisation schedulers, and must let its pending
 * coroutines end without touching it after it is destroyed. Each test builds the state through the
 * fixture, either with startWorkspace() or by constructing WorkspaceState from inputs() and jobs()
 * and calling start(). It then drives it through run(), the fixture's hand-advanced clock or a
 * scheduler's request(), and uses waitUntil to let the coroutines settle before reading status
 * text. Fixture members such as mailRefreshRuns, syncPasses, access and clock carry fake behaviour
 * and run counts between the test body and the coroutines.
 */
#include "workspace_fixture.h"

#include "data/gate/sync_operation_failures.h"
#include "data/settings/client_store.h"
#include "domain/mail_failure.h"

using namespace std::chrono_literals;

namespace veltrano::test {
namespace {

// Mail status expected after a transient mail failure; two tests compare against it.
const QString kOffline = QStringLiteral("Mail offline \u2014 retrying automatically");

using WorkspaceStateTest = WorkspaceFixture;

// Turns waiting on a SharedOutcome into a Task, so an action passed to run() stays suspended until
// the test calls setValue; the shared_ptr keeps the outcome alive while the coroutine waits on it.
QCoro::Task<void> waitFor(std::shared_ptr<async::SharedOutcome<bool>> gate)
{
    co_await *gate;
}

TEST_F(WorkspaceStateTest, ASecondActionWhileOneRunsIsDroppedWithoutABanner)
{
    startWorkspace();
    // Snapshot taken before either action, so the later check counts only what these two runs add.
    const int counter = state->operationCounter();
    auto release = std::make_shared<async::SharedOutcome<bool>>();
    bool secondRan = false;
    // The first action's task is kept unawaited; it stays suspended inside waitFor, which keeps
    // the state busy.
    auto first = state->run([release] { return waitFor(release); });
    EXPECT_TRUE(state->busy());
    // This second run is started while busy, and the checks below expect it to be dropped: its
    // body never runs and no banner appears.
    runTask(state->run([&]() -> QCoro::Task<void> {
        secondRan = true;
        co_return;
    }));
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(state->errorBanner(), std::nullopt);
    // Only the first action is counted, so the counter goes up by exactly one and not two.
    EXPECT_EQ(state->operationCounter(), counter + 1);
    // Releasing the held action and waiting for idle leaves no suspended work for fixture
    // teardown.
    release->setValue(true);
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
}

// Each failure becomes one banner sentence; the next action hides it.
TEST_F(WorkspaceStateTest, FailuresBecomeBannerSentencesUntilTheNextActionStarts)
{
    startWorkspace();
    const QString generic = QStringLiteral("The action could not be completed. Your existing data has been kept.");
    // Both SyncOperationInterrupted and an unrelated runtime_error map to the generic sentence, so
    // raw text such as "socket text" never reaches the banner.
    const struct {
        std::exception_ptr failure;
        QString banner;
    } cases[] = {
        {std::make_exception_ptr(SyncOperationBusy()), QStringLiteral("Another mail check is finishing. Try again shortly.")},
        {std::make_exception_ptr(MailFailure(QStringLiteral("Enter a valid folder name."))), "Enter a valid folder name."},
        {std::make_exception_ptr(MailSignInUnavailable()), MailSignInUnavailable().message()},
        {std::make_exception_ptr(SyncOperationInterrupted()), generic},
        {std::make_exception_ptr(std::runtime_error("socket text")), generic},
    };
    for (const auto &c : cases) {
        // The exception_ptr is captured by value, and the unreachable co_return is what makes the
        // lambda a coroutine, so the failure surfaces through the task and not at the call.
        runTask(state->run([failure = c.failure]() -> QCoro::Task<void> {
            std::rethrow_exception(failure);
            co_return;
        }));
        EXPECT_EQ(state->errorBanner(), c.banner);
        // A failed action still clears busy, so each case can start a fresh run.
        EXPECT_FALSE(state->busy());
    }
    // Starts true so that an action that never ran would also fail the check below.
    bool sawBanner = true;
    runTask(state->run([&]() -> QCoro::Task<void> {
        // Read inside the action, so this checks that the banner is already gone when the next
        // action starts, not only after it ends.
        sawBanner = state->errorBanner().has_value();
        co_return;
    }));
    EXPECT_FALSE(sawBanner);
}

TEST_F(WorkspaceStateTest, ATransientFailureOfAQuietActionShowsTheOfflineStatusAndRefreshesOneSecondLater)
{
    storeAccounts({passwordAccount("a1")});
    startWorkspace();
    // Waits for the startup refresh, so the later count of two can only come from the retry.
    ASSERT_TRUE(waitUntil([&] {
        return mailRefreshRuns == 1 && state->workspaceSyncStatus().mailStatus() == "Mail checks automatically";
    }));

    // waitForReadUpdates is false so the action does not queue behind pending read updates; only
    // the quiet flag varies.
    auto transient = [](bool quiet) {
        return WorkspaceRunOptions{.quietTransientMailFailure = quiet, .waitForReadUpdates = false};
    };
    auto failing = []() -> QCoro::Task<void> {
        // The true argument marks this failure as transient; the folder failure further down omits
        // it and is treated as lasting.
        throw MailFailure(QStringLiteral("Mailbox operation failed."), true);
        co_return;
    };
    runTask(state->run(failing, transient(true)));
    EXPECT_EQ(state->errorBanner(), std::nullopt);
    EXPECT_EQ(state->workspaceSyncStatus().mailStatus(), kOffline);
    // A quiet transient failure leaves no banner and instead schedules a mail refresh one second
    // out.
    EXPECT_EQ(clock.nextTimerIn(), 1s);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return mailRefreshRuns == 2; }));

    // Without the option, or for a lasting failure, the banner shows.
    runTask(state->run(failing, transient(false)));
    EXPECT_EQ(state->errorBanner(), "Mailbox operation failed.");
    runTask(state->run(
        []() -> QCoro::Task<void> {
            throw MailFailure(QStringLiteral("Choose a different Microsoft mail folder."));
            co_return;
        },
        transient(true)));
    EXPECT_EQ(state->errorBanner(), "Choose a different Microsoft mail folder.");
}

// The three queued failures are used one per refresh run, in order: a lasting MailFailure shows
// its own text, while a transient one and a plain runtime_error both show kOffline.
TEST_F(WorkspaceStateTest, TheMailStatusFollowsTheMailRefreshScheduler)
{
    storeAccounts({passwordAccount("a1")});
    mailRefreshFailures = {std::make_exception_ptr(MailFailure(QStringLiteral("No mail folders available."))),
                           std::make_exception_ptr(MailFailure(QStringLiteral("Timed out."), true)),
                           std::make_exception_ptr(std::runtime_error("other"))};
    startWorkspace();
    // Waiting for the scheduler to stop ensures the status is read after the run has recorded its
    // outcome.
    ASSERT_TRUE(waitUntil([&] { return mailRefreshRuns == 1 && !state->mailRefreshScheduler()->isRunning(); }));
    EXPECT_EQ(state->workspaceSyncStatus().mailStatus(), "No mail folders available.");
    // Each advance is enough to bring on the next scheduled refresh, giving runs two and then
    // three.
    clock.advance(15s);
    ASSERT_TRUE(waitUntil([&] { return mailRefreshRuns == 2 && !state->mailRefreshScheduler()->isRunning(); }));
    EXPECT_EQ(state->workspaceSyncStatus().mailStatus(), kOffline);
    clock.advance(30s);
    ASSERT_TRUE(waitUntil([&] { return mailRefreshRuns == 3 && !state->mailRefreshScheduler()->isRunning(); }));
    EXPECT_EQ(state->workspaceSyncStatus().mailStatus(), kOffline);

    // Hidden or minimised windows keep both jobs; only detached stops them.
    state->lifecycleChanged(AppLifecycleState::hidden);
    EXPECT_TRUE(state->mailRefreshScheduler()->isActive());
    EXPECT_TRUE(state->synchronisationScheduler()->isActive());
    state->lifecycleChanged(AppLifecycleState::detached);
    EXPECT_FALSE(state->mailRefreshScheduler()->isActive());
    EXPECT_FALSE(state->synchronisationScheduler()->isActive());
    EXPECT_EQ(state->workspaceSyncStatus().mailStatus(), "Mail checks paused");
}

TEST_F(WorkspaceStateTest, TheSynchronisationJobNeedsAQualifyingAccount)
{
    // A Graph account takes part only with provider drafts switched on.
    storeAccounts({oauthAccount("g1", "microsoft_graph")});
    startWorkspace();
    // The scheduler is active even with no qualifying account, but synchronisationCanRun reports
    // false and the status stays empty.
    EXPECT_TRUE(state->synchronisationScheduler()->isActive());
    EXPECT_FALSE(state->synchronisationCanRun());
    EXPECT_TRUE(state->workspaceSyncStatus().syncStatus().isEmpty());
    // Setting the per-account meta flag changes synchronisationCanRun at once, without restarting
    // the workspace.
    store().setSyncMeta("provider-drafts:g1", "true");
    EXPECT_TRUE(state->synchronisationCanRun());
    state->synchronisationScheduler()->request(true);
    ASSERT_TRUE(waitUntil([&] { return synchronisationRuns == 1 && !state->synchronisationScheduler()->isRunning(); }));
    EXPECT_EQ(state->workspaceSyncStatus().syncStatus(), "Drafts and settings synced");
}

// The status line reads what the last settings pass left: nothing while no
// mailbox key is paired (and no account sends provider drafts), its
// conflicts before its queue, and the retry sentence after a failed run.
TEST_F(WorkspaceStateTest, TheSyncStatusFollowsTheSettingsPassSummary)
{
    // Each summary maps to one status: conflicts win over the queue count, and a failure without
    // pairing still leaves the line empty.
    const struct {
        SettingsSyncSummary summary;
        QString status;
    } cases[] = {
        {{}, ""},
        {{.paired = true}, "Drafts and settings synced"},
        {{.paired = true, .conflicts = 1, .queued = 2}, "IMAP sync: review conflicting versions"},
        {{.paired = true, .queued = 3}, "Settings sync: 3 queued"},
        {{.paired = true, .failed = true}, "Draft and settings sync will retry automatically"},
        {{.failed = true}, ""},
    };
    storeAccounts({passwordAccount("a1")});
    // Provider drafts are switched off for a1, so the status depends only on the settings summary.
    store().setSyncMeta("provider-drafts:a1", "false");
    SettingsSyncSummary next;
    int passes = 0;
    // The fake settings pass returns whatever next holds and counts its calls, so each forced
    // request can be matched to one pass.
    syncPasses.settings = [&](QList<ClientAccount>) -> QCoro::Task<SettingsSyncSummary> {
        ++passes;
        co_return next;
    };
    // Only mailRefresh is passed in WorkspaceJobs, and the test relies on syncPasses.settings
    // being called for the synchronisation runs.
    state = std::make_unique<WorkspaceState>(inputs(), WorkspaceJobs{.mailRefresh = jobs().mailRefresh});
    state->start();
    // The pass at startup is awaited first, so each loop turn sees exactly one more pass.
    ASSERT_TRUE(waitUntil([&] { return passes == 1 && !state->synchronisationScheduler()->isRunning(); }));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        next = c.summary;
        const int before = passes;
        state->synchronisationScheduler()->request(true);
        ASSERT_TRUE(waitUntil([&] { return passes == before + 1 && !state->synchronisationScheduler()->isRunning(); }));
        EXPECT_EQ(state->workspaceSyncStatus().syncStatus(), c.status);
    }
}

// A failed synchronisation says it will retry automatically only when its
// failure can pass; a lasting one names its own sentence, which says what to
// do, before any draft left waiting, until a run succeeds.
TEST_F(WorkspaceStateTest, ALastingSyncFailureIsNamedAndOnlyAPassingOneWillRetry)
{
    const QString willRetry = QStringLiteral("Draft and settings sync will retry automatically");
    const MailFailure expired(QStringLiteral("Microsoft mail access expired. Sign in with Microsoft again."));
    // A draft stop left waiting, used where a lasting settings failure must be named ahead of it.
    const ProviderDraftStop limit{ProviderDraftStop::Kind::limitReached, "d2", "Active provider draft limit reached.",
                                  "Send or delete drafts."};
    struct Case {
        const char *name;
        std::exception_ptr settingsFailure;
        std::exception_ptr draftFailure;
        QList<ProviderDraftStop> stops;
        QString status;
        // What the settings pass reports as its first lasting failure (the
        // real pass throws only for a busy gate).
        std::optional<QString> settingsLasting{};
    };
    // Order matters: the transient-after-lasting case expects the lasting draft failure to be
    // named, not the retry sentence.
    const QList<Case> cases = {
        {"a lasting draft failure", {}, std::make_exception_ptr(expired), {},
         "Draft and settings sync: Microsoft mail access expired. Sign in with Microsoft again."},
        {"a lasting settings failure beside a waiting draft", {}, {}, {limit},
         "Draft and settings sync: Microsoft mail access expired. Sign in with Microsoft again.", expired.message()},
        {"a transient failure", {}, std::make_exception_ptr(MailSignInRejected()), {}, willRetry},
        {"a transient failure after a lasting one", std::make_exception_ptr(MailSignInUnavailable()),
         std::make_exception_ptr(expired), {},
         "Draft and settings sync: Microsoft mail access expired. Sign in with Microsoft again."},
        {"another failure", {}, std::make_exception_ptr(std::runtime_error("socket text")), {}, willRetry},
        {"a busy gate", std::make_exception_ptr(SyncOperationBusy()), {}, {}, willRetry},
        {"success", {}, {}, {}, "Drafts and settings synced"},
    };
    storeAccounts({passwordAccount("a1")});
    store().setSyncMeta("provider-drafts:a1", "true");
    const Case *current = nullptr;
    int passes = 0;
    // When settingsFailure is set, the pass throws; otherwise it reports paired and marks the run
    // failed exactly when settingsLasting holds a message.
    syncPasses.settings = [&](QList<ClientAccount>) -> QCoro::Task<SettingsSyncSummary> {
        if (current && current->settingsFailure)
            std::rethrow_exception(current->settingsFailure);
        const std::optional<QString> lasting = current ? current->settingsLasting : std::nullopt;
        co_return SettingsSyncSummary{.paired = true, .failed = lasting.has_value(), .lastingFailure = lasting};
    };
    // passes is counted in the drafts pass, so the busy-gate case shows that the drafts pass still
    // runs when the settings pass throws.
    syncPasses.providerDrafts = [&](ClientAccount, FlowContext) -> QCoro::Task<ProviderDraftPassOutcome> {
        ++passes;
        if (current && current->draftFailure)
            std::rethrow_exception(current->draftFailure);
        co_return ProviderDraftPassOutcome{.stops = current ? current->stops : QList<ProviderDraftStop>()};
    };
    state = std::make_unique<WorkspaceState>(inputs(), WorkspaceJobs{.mailRefresh = jobs().mailRefresh});
    state->start();
    ASSERT_TRUE(waitUntil([&] { return passes == 1 && !state->synchronisationScheduler()->isRunning(); }));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        const int before = passes;
        clock.advance(301s);
        state->synchronisationScheduler()->request(true);
        ASSERT_TRUE(waitUntil([&] { return passes == before + 1 && !state->synchronisationScheduler()->isRunning(); }));
        EXPECT_EQ(state->workspaceSyncStatus().syncStatus(), c.status);
    }
}

TEST_F(WorkspaceStateTest, WithoutTheOfflineCopyTheStorageStatusSaysSo)
{
    // An immediately invoked lambda edits a copy of the fixture inputs, dropping the cache and
    // flagging it unavailable.
    state = std::make_unique<WorkspaceState>(
        [&] {
            WorkspaceInputs in = inputs();
            in.cache.reset();
            in.cacheUnavailable = true;
            return in;
        }(),
        jobs());
    state->start();
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    EXPECT_EQ(state->offlineCopy().storageStatus(), "Offline storage unavailable");
}

// Destroying the workspace while each of its unawaited tasks is suspended:
// none of them may touch it afterwards (AddressSanitizer watches).
TEST_F(WorkspaceStateTest, DestroyedDuringAccountLoading)
{
    storeAccounts({passwordAccount("a1")});
    state = std::make_unique<WorkspaceState>(inputs(), jobs());
    state->start();
    // start() leaves the state busy loading accounts, so the reset below lands while that work is
    // suspended.
    ASSERT_TRUE(state->busy());
    state.reset();
    // No refresh run may start within 50 ms of destruction; a run here would mean a loading task
    // carried on after the state was gone.
    EXPECT_FALSE(waitUntil([&] { return mailRefreshRuns > 0; }, 50ms));
}

TEST_F(WorkspaceStateTest, DestroyedDuringASchedulerRunAndCloseBrowsing)
{
    storeAccounts({passwordAccount("a1")});
    auto release = std::make_shared<async::SharedOutcome<bool>>();
    bool runEnded = false;
    WorkspaceJobs held = jobs();
    // A refresh job that stays suspended until release is set, so destruction happens mid-run.
    held.mailRefresh = [release, &runEnded]() -> QCoro::Task<bool> {
        co_await *release;
        runEnded = true;
        co_return true;
    };
    state = std::make_unique<WorkspaceState>(inputs(), held);
    state->start();
    ASSERT_TRUE(waitUntil([&] { return state->mailRefreshScheduler()->isRunning(); }));
    // gateway() is called only for its side effect; its return value is dropped.
    state->gateway();
    access->hold();
    state.reset();
    // Destruction ends with a closeBrowsing call, which stays held in access until release.
    EXPECT_TRUE(access->calls.endsWith("closeBrowsing"));
    EXPECT_EQ(access->waiting(), 1);
    release->setValue(true);
    access->release();
    // Both held operations finish after destruction, and the run ends without needing the state.
    ASSERT_TRUE(waitUntil([&] { return runEnded && access->waiting() == 0; }));
}

TEST_F(WorkspaceStateTest, DestroyedWhileAnActionWaitsForReadUpdates)
{
    startWorkspace();
    auto release = std::make_shared<async::SharedOutcome<bool>>();
    bool updated = false;
    bool actionRan = false;
    state->workspaceReading().queueUpdate([release, &updated]() -> QCoro::Task<void> {
        co_await *release;
        updated = true;
    });
    state->workspaceReading().queueUpdate([]() -> QCoro::Task<void> {
        ADD_FAILURE() << "a queued update ran after the workspace ended";
        co_return;
    });
    // With two updates queued, mailRefreshCanRun is false; the action started next waits behind
    // them.
    EXPECT_EQ(state->workspaceReading().pendingUpdates(), 2);
    EXPECT_FALSE(state->mailRefreshCanRun());
    auto action = state->run([&]() -> QCoro::Task<void> {
        actionRan = true;
        co_return;
    });
    state.reset();
    // Releasing the first update lets it finish, while the second update and the action must never
    // run after destruction.
    release->setValue(true);
    ASSERT_TRUE(waitUntil([&] { return updated; }));
    EXPECT_FALSE(waitUntil([&] { return actionRan; }, 30ms));
}

TEST_F(WorkspaceStateTest, DestroyedDuringAnExplicitRefresh)
{
    storeAccounts({passwordAccount("a1")});
    access->folderLists["a1"] = {folder("INBOX", "inbox")};
    startWorkspace();
    access->hold();
    auto refresh = state->mailboxRefresh().refreshData();
    // The refresh is suspended inside a held access call before the state is destroyed.
    ASSERT_TRUE(waitUntil([&] { return access->waiting() == 1; }));
    state.reset();
    access->release();
    ASSERT_TRUE(waitUntil([&] { return access->waiting() == 0; }));
    // After release, the refresh must not go on to list INBOX messages for the destroyed state.
    EXPECT_FALSE(waitUntil([&] { return access->calls.contains("messages a1 INBOX"); }, 30ms));
}

} // namespace
} // namespace veltrano::test
