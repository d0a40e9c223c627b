/*
 * Runs WorkspaceState over WorkspaceFixture's stored accounts, sync metadata and secure storage to
 * check the account list at start-up and on removal, saving, switching and picking. Most tests
 * seed the store, call startWorkspace(), and read the results back through meta(),
 * storedAccounts() and the state's accessors. runTask drives each coroutine to its end, and the
 * fixture clock is advanced by hand where a wait is involved.
 */
#include "workspace_fixture.h"

#include "data/settings/client_store.h"
#include "domain/mail_failure.h"

using namespace std::chrono_literals;

namespace veltrano::test {
namespace {

using WorkspaceAccountsTest = WorkspaceFixture;

TEST_F(WorkspaceAccountsTest, LoadingWritesTheDefaultSwitchesAndChoosesTheRememberedAccount)
{
    // A password account, two OAuth accounts and a password account with an empty password, so
    // each kind gets its own start-up switches.
    storeAccounts({passwordAccount("pw"), oauthAccount("go", "google"), oauthAccount("gr", "microsoft_graph"),
                   passwordAccount("none", QString())});
    store().setSyncMeta("mail-ui:last-account", "go");
    store().setSyncMeta("mail-ui:last-folder:go", "Archive");
    // A start-up sentence left in the store by an earlier run; the workspace must show it once.
    store().setSyncMeta("oauth-startup-status", "Microsoft sign-in expired. Open Account settings and try again.");
    startWorkspace();

    // Switches are written by account kind: "pw" gets both, the first OAuth account only provider
    // drafts, and "gr" and "none" neither; the start-up sentence is emptied after being taken.
    const struct {
        const char *key;
        std::optional<QString> value;
    } expected[] = {
        {"windows-taskbar-unread-v1", "ready"},  {"mailNotifications", "true"},
        {"mailNotificationOfferShown", "true"},  {"provider-drafts:pw", "true"},
        {"imap-settings-auto:pw", "true"},       {"provider-drafts:go", "true"},
        {"imap-settings-auto:go", std::nullopt}, {"provider-drafts:gr", std::nullopt},
        {"imap-settings-auto:gr", std::nullopt}, {"provider-drafts:none", std::nullopt},
        {"oauth-startup-status", ""},
    };
    for (const auto &e : expected)
        EXPECT_EQ(meta(e.key), e.value) << e.key;
    ASSERT_TRUE(state->workspaceAccounts().selected());
    EXPECT_EQ(state->workspaceAccounts().selected()->id(), "go");
    // The remembered account brings back its remembered folder, here Archive.
    EXPECT_EQ(state->mailboxView().currentFolder(), "Archive");
    EXPECT_EQ(state->workspaceAccounts().list().size(), 4);
    EXPECT_EQ(access->configured.size(), 4) << "the parked-session limit was not configured";
    // The start-up sentence becomes the error banner, and because it was emptied, the next start
    // shows none.
    EXPECT_EQ(state->errorBanner(), "Microsoft sign-in expired. Open Account settings and try again.");
    EXPECT_TRUE(state->mailRefreshScheduler()->isActive());
    EXPECT_TRUE(state->synchronisationScheduler()->isActive());
    EXPECT_TRUE(state->synchronisationScheduler()->isEnabled());

    // A second start shows the start-up sentence no more.
    state.reset();
    startWorkspace();
    EXPECT_EQ(state->errorBanner(), std::nullopt);
}

TEST_F(WorkspaceAccountsTest, RememberedFoldersAndAFallbackAccount)
{
    storeAccounts({passwordAccount("a1"), passwordAccount("a2")});
    // The remembered account no longer exists, so the first stored account is selected instead.
    store().setSyncMeta("mail-ui:last-account", "deleted");
    // With autoSync off, the synchronisation scheduler runs but is disabled.
    store().setSyncMeta("autoSync", "false");
    startWorkspace();
    EXPECT_EQ(state->workspaceAccounts().selected()->id(), "a1");
    EXPECT_FALSE(state->synchronisationScheduler()->isEnabled());
    const struct {
        QString stored;
        QString remembered;
    } cases[] = {{"", "INBOX"}, {"__drafts__", "INBOX"}, {"Veltrano Test", "INBOX"}, {"Work/2024", "Work/2024"}};
    for (const auto &c : cases) {
        store().setSyncMeta("mail-ui:last-folder:a2", c.stored);
        EXPECT_EQ(state->workspaceAccounts().rememberedFolder("a2"), c.remembered) << c.stored.toStdString();
    }
    // Remembering the drafts view writes nothing, so the last stored value, Work/2024, stays.
    state->workspaceAccounts().rememberFolder("a2", "__drafts__");
    EXPECT_EQ(meta("mail-ui:last-folder:a2"), "Work/2024");
}

TEST_F(WorkspaceAccountsTest, AnUnreadableVaultStopsTheJobsAndKeepsTheStoredAccounts)
{
    // The accounts slot holds text that does not parse, so the account store cannot be read.
    secure.rawSlots()["veltrano.accounts.v1"] = "[{\"id\": 1";
    startWorkspace();
    EXPECT_TRUE(state->workspaceAccounts().storeFailed());
    EXPECT_EQ(state->errorBanner(),
              "Saved accounts could not be opened. Restart to retry; existing credentials have not been replaced.");
    // With the account store unread, mail refresh neither runs nor may run.
    EXPECT_FALSE(state->mailRefreshScheduler()->isActive());
    EXPECT_FALSE(state->mailRefreshCanRun());
    // The unreadable slot is left exactly as it was, not overwritten.
    EXPECT_EQ(secure.rawSlots()["veltrano.accounts.v1"], "[{\"id\": 1");
}

// A drafts problem is not an account-store problem: mail checks go on.
TEST_F(WorkspaceAccountsTest, AnUnreadableDraftsDatabaseShowsTheDraftsSentenceAndKeepsMailChecks)
{
    storeAccounts({passwordAccount("a1")});
    // Closing the drafts database before start makes it fail to open.
    local->drafts().close();
    startWorkspace();
    EXPECT_FALSE(state->workspaceAccounts().storeFailed());
    EXPECT_EQ(state->errorBanner(), "Drafts could not be opened on this device.");
    EXPECT_TRUE(state->mailRefreshScheduler()->isActive());
    // Mail checks keep going: the first refresh still runs.
    ASSERT_TRUE(waitUntil([&] { return mailRefreshRuns == 1; }));
}

TEST_F(WorkspaceAccountsTest, RemovingAndSavingAnAccountAgain)
{
    const ClientAccount a1 = passwordAccount("a1");
    storeAccounts({a1, passwordAccount("a2")});
    // Cached folders for a1 let the test prove that removal deletes the offline copy.
    runTask(cache->saveFolders(a1, {folder("INBOX", "inbox")}));
    startWorkspace();
    ASSERT_EQ(state->workspaceAccounts().selected()->id(), "a1");

    // Removal leaves a2 in the vault, marks a1 hidden, clears the last-account entry and its
    // cached folders, and selects nothing.
    runTask(state->workspaceAccounts().removeSelected());
    EXPECT_EQ(state->errorBanner(), std::nullopt);
    EXPECT_EQ(storedAccounts(), QList<ClientAccount>{passwordAccount("a2")});
    EXPECT_EQ(meta("hidden-account:a1"), "true");
    EXPECT_EQ(meta("mail-ui:last-account"), "");
    EXPECT_TRUE(runTask(cache->folders(a1)).isEmpty()) << "the offline copy kept the removed account";
    EXPECT_FALSE(state->workspaceAccounts().selected());
    EXPECT_EQ(state->workspaceAccounts().list().size(), 1);

    // Saved again through the account setup: no longer hidden, selected, at
    // the end of the vault, and marked for a password update when edited
    // with a new password.
    const ClientAccount edited = passwordAccount("a1", "new secret");
    // The setup hook returns the edited account whatever it is given, standing for a user who
    // saves with a new password.
    state->workspaceAccounts().setSetup(
        [edited](std::optional<ClientAccount>) -> QCoro::Task<std::optional<ClientAccount>> { co_return edited; });
    access->folderLists["a1"] = {folder("INBOX", "inbox")};
    runTask(state->workspaceAccounts().add(a1));
    EXPECT_EQ(state->errorBanner(), std::nullopt);
    EXPECT_EQ(meta("hidden-account:a1"), std::nullopt);
    EXPECT_EQ(meta("mail-ui:last-account"), "a1");
    // Saving with a new password marks the IMAP settings for a password update.
    EXPECT_EQ(meta("imap-settings-bootstrap:a1"), "pending-password-update");
    // The account saved again goes to the end of the vault, after a2.
    EXPECT_EQ(storedAccounts(), (QList<ClientAccount>{passwordAccount("a2"), edited}));
    EXPECT_EQ(state->workspaceAccounts().selected(), edited);
    EXPECT_TRUE(store().read("account:a1").has_value());
    EXPECT_FALSE(state->workspaceAccounts().setupOpen());
    EXPECT_FALSE(state->mailRefreshScheduler()->isPaused());
    EXPECT_EQ(clock.nextTimerIn(), 1s) << "no mail refresh requested after the save";
}

TEST_F(WorkspaceAccountsTest, RemovalFailsWhileTheGateIsHeldAndASaveWaitsForIt)
{
    storeAccounts({passwordAccount("a1")});
    startWorkspace();
    auto release = std::make_shared<async::SharedOutcome<bool>>();
    // Holds the store's operation gate until `release` is set, so account changes meet a busy
    // gate.
    auto holder = store().operationGate().run(FlowContext(), [release](FlowContext) -> QCoro::Task<void> {
        co_await *release;
    });
    // Removal does not wait for the gate: it fails at once with a banner and the vault keeps its
    // account.
    runTask(state->workspaceAccounts().removeSelected());
    EXPECT_EQ(state->errorBanner(), "Another mail check is finishing. Try again shortly.");
    EXPECT_EQ(storedAccounts().size(), 1);

    state->workspaceAccounts().setSetup([](std::optional<ClientAccount>) -> QCoro::Task<std::optional<ClientAccount>> {
        co_return passwordAccount("a2");
    });
    bool saved = false;
    // The save runs as its own coroutine so the test can watch it wait for the gate.
    auto adding = [](WorkspaceState &state, bool &saved) -> QCoro::Task<void> {
        auto task = state.workspaceAccounts().add();
        co_await std::move(task);
        saved = true;
    }(*state, saved);
    // Three 100 ms steps with the gate held: the save is still waiting and nothing is stored.
    for (int i = 0; i < 3; ++i) {
        clock.advance(100ms);
        EXPECT_FALSE(waitUntil([&] { return saved; }, 20ms));
    }
    EXPECT_EQ(storedAccounts().size(), 1);
    release->setValue(true);
    // The clock is advanced inside the poll, so each check gives the waiting save another step
    // until it gets through.
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(100ms);
        return saved;
    }));
    EXPECT_EQ(storedAccounts().size(), 2);
}

TEST_F(WorkspaceAccountsTest, SwitchingToAnAccountWithoutCredentialOpensTheEditorInstead)
{
    // a2 has an empty password, so switching to it needs its editor first.
    storeAccounts({passwordAccount("a1"), passwordAccount("a2", QString())});
    startWorkspace();
    std::optional<QString> editing;
    state->workspaceAccounts().setSetup(
        [&](std::optional<ClientAccount> existing) -> QCoro::Task<std::optional<ClientAccount>> {
            editing = existing ? existing->id() : QStringLiteral("new");
            co_return std::nullopt;
        });
    // Switching to a2 opens the editor with a2; the editor returns nothing, so a1 stays selected.
    runTask(state->workspaceAccounts().change("a2"));
    EXPECT_EQ(editing, "a2");
    EXPECT_EQ(state->workspaceAccounts().selected()->id(), "a1");

    runTask(cache->saveFolders(passwordAccount("a1"), {folder("INBOX", "inbox")}));
    store().setSyncMeta("mail-ui:last-folder:a1", "Sent");
    // Switching to a1 brings back its remembered Sent folder, records a1 as the last account and
    // starts a mail check.
    runTask(state->workspaceAccounts().change("a1"));
    EXPECT_EQ(state->mailboxView().currentFolder(), "Sent");
    EXPECT_EQ(meta("mail-ui:last-account"), "a1");
    EXPECT_EQ(state->workspaceSyncStatus().mailStatus(), "Checking mail\u2026");
}

// Actions without their inputs are refused before anything is sent or
// written.
TEST_F(WorkspaceAccountsTest, ActionsWithoutTheirAccountDoNothing)
{
    storeAccounts({passwordAccount("a1")});
    store().setSyncMeta("mail-ui:last-account", "a1");
    startWorkspace();
    // An unknown id changes nothing and a1 stays selected.
    runTask(state->workspaceAccounts().change("nobody"));
    EXPECT_EQ(state->workspaceAccounts().selected()->id(), "a1");
    access->calls.clear();
    // Removing the only account leaves none selected; the following calls have no account to act
    // on.
    runTask(state->workspaceAccounts().removeSelected());
    EXPECT_FALSE(state->workspaceAccounts().selected());
    const int counter = state->operationCounter();
    runTask(state->workspaceAccounts().removeSelected());
    runTask(state->mailboxRefresh().refreshData());
    // A second removal and a refresh without an account start no operation, so the counter is
    // unchanged.
    EXPECT_EQ(state->operationCounter(), counter);
    EXPECT_TRUE(access->calls.isEmpty()) << access->calls.join(", ").toStdString();
    EXPECT_TRUE(storedAccounts().isEmpty());
}

// The picker offers every account with the shown one marked; a choice
// closes the drawer before the switch, a dismissed sheet changes nothing,
// and nothing opens while an action runs.
TEST_F(WorkspaceAccountsTest, TheAccountPickerClosesTheDrawerThenSwitches)
{
    storeAccounts({passwordAccount("a1"), passwordAccount("a2")});
    startWorkspace();
    WorkspaceAccounts &accounts = state->workspaceAccounts();
    QList<QList<AccountChoice>> offered;
    std::optional<QString> answer;
    // Records each list of choices offered and answers with `answer`; nullopt stands for a
    // dismissed sheet.
    const auto picker = [&](QList<AccountChoice> choices) -> QCoro::Task<std::optional<QString>> {
        offered.append(choices);
        co_return answer;
    };
    QStringList drawerClosedWith;
    const auto closeDrawer = [&] { drawerClosedWith.append(state->workspaceAccounts().selected()->id()); };

    // The answer is nullopt: the choices are offered once, the drawer stays open and a1 stays
    // selected.
    runTask(accounts.openPicker(picker, closeDrawer));
    ASSERT_EQ(offered.size(), 1);
    // Accounts come in stored order with their addresses, and only the shown account is marked.
    EXPECT_EQ(offered.first(), QList<AccountChoice>({{"a1", "a1@example.com", true}, {"a2", "a2@example.com", false}}));
    EXPECT_TRUE(drawerClosedWith.isEmpty());
    EXPECT_EQ(state->workspaceAccounts().selected()->id(), "a1");

    answer = "a2";
    // The drawer closes while a1 is still selected, and the switch to a2 follows.
    runTask(accounts.openPicker(picker, closeDrawer));
    EXPECT_EQ(drawerClosedWith, QStringList({"a1"}));
    EXPECT_EQ(state->workspaceAccounts().selected()->id(), "a2");
    EXPECT_EQ(meta("mail-ui:last-account"), "a2");

    auto gate = std::make_shared<async::SharedOutcome<bool>>();
    // Keeps an action running until the gate is set.
    auto busy = state->run([gate]() -> QCoro::Task<void> { co_await *gate; });
    // While the action runs, the picker is not opened, so the count of offers stays at two.
    runTask(accounts.openPicker(picker, closeDrawer));
    EXPECT_EQ(offered.size(), 2);
    gate->setValue(true);
    runTask(std::move(busy));
}

TEST_F(WorkspaceAccountsTest, APasswordAccountResolvesWithoutTouchingTheVault)
{
    startWorkspace();
    int storageCalls = 0;
    // Counts every secure-storage call, so any vault access shows up.
    secure.setFault([&](auto, const QString &) { ++storageCalls; });
    const ClientAccount account = passwordAccount("a1");
    // A password account comes back unchanged and without a single storage call.
    EXPECT_EQ(runTask(state->workspaceAccounts().resolveOAuth(account, true)), account);
    EXPECT_EQ(storageCalls, 0);
}

} // namespace
} // namespace veltrano::test
