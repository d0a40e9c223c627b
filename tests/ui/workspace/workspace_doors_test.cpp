// The workspace's doors with stub screens: what each holds back while its
// screen is open (the schedulers are the spies), that the modal flag is
// cleared on every way out, and how the workspace comes back up to date.

#include "mailbox_view_probe.h"
#include "support/async_test.h"
#include "ui/workspace/message_list_state.h"
#include "ui/workspace/workspace_doors.h"
#include "workspace_fixture.h"

namespace veltrano::test {
namespace {

using namespace std::chrono_literals;

// What a stub screen saw of the workspace while it was open.
struct Seen {
    // Counts openings across calls; record adds one to whatever it held, so after two openings it
    // reads 2.
    int opened = 0;
    // The flags hold what the workspace showed at the most recent opening only; each record call
    // overwrites the earlier ones.
    bool modal = false;
    bool refreshPaused = false;
    bool syncPaused = false;
};

// Builds a WorkspaceDoors over the fixture's workspace state, with stub screens given per test,
// and checks the modal flag and both schedulers before, during and after each screen.
class WorkspaceDoorsTest : public WorkspaceFixture {
protected:
    // Takes a snapshot with opened set to 1; record replaces that count with the running one.
    Seen look() const
    {
        return {1, state->modalFlowOpen(), state->mailRefreshScheduler()->isPaused(),
                state->synchronisationScheduler()->isPaused()};
    }
    // Called from inside a stub screen, so the snapshot shows what the door holds back while that
    // screen is open. Example: on the second call opened goes from 1 to 2 while the flags come
    // from this call.
    void record(Seen &seen) const
    {
        const int opened = seen.opened;
        seen = look();
        seen.opened = opened + 1;
    }

    // Each call builds a fresh WorkspaceDoors over the same state and keeps the latest in _doors,
    // so a test can swap in other screens partway through.
    WorkspaceDoors &doors(WorkspaceScreens screens)
    {
        // Any notice screen the test passed is replaced, so every notice a door shows lands in
        // notices for the tests to compare.
        screens.notice = [this](QString text) { notices << text; };
        _doors = new WorkspaceDoors(*state, std::move(screens));
        return *_doors;
    }

    // Checked after a door returns: the modal flag and both schedulers must be back to normal
    // whether the screen finished, declined or threw.
    void expectReleased() const
    {
        EXPECT_FALSE(state->modalFlowOpen());
        EXPECT_FALSE(state->mailRefreshScheduler()->isPaused());
        EXPECT_FALSE(state->synchronisationScheduler()->isPaused());
    }

    QStringList notices;
    WorkspaceDoors *_doors = nullptr;
};

// No account is stored, so compose must go to the account setup instead; the setup returns
// nothing, so the composer is never reached.
TEST_F(WorkspaceDoorsTest, ComposeWithoutAnAccountOpensTheSetup)
{
    startWorkspace();
    int setups = 0, composers = 0;
    state->workspaceAccounts().setSetup([&](std::optional<ClientAccount>) -> QCoro::Task<std::optional<ClientAccount>> {
        ++setups;
        co_return std::nullopt;
    });
    auto &door = doors({.composer = [&](ClientAccount, ui::ComposeRequest)
                            -> QCoro::Task<std::optional<composer::ComposerResult>> {
                            ++composers;
                            co_return std::nullopt;
                        }});
    runTask(door.compose({}));
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(composers, 0);
}

TEST_F(WorkspaceDoorsTest, AfterASendTheWorkspaceShowsTheInboxAndChecksMail)
{
    // The last folder is remembered as Archive so that the switch to INBOX after the send can be
    // seen.
    storeAccounts({passwordAccount("a1")});
    store().setSyncMeta("mail-ui:last-folder:a1", "Archive");
    startWorkspace();
    ASSERT_EQ(state->mailboxView().currentFolder(), "Archive");
    MailboxViewProbe::setSearchText(state->mailboxView(), "invoice");
    state->mailboxView().setLoadedMessages({header("Archive", 1)}, true);
    // compose raises the operation counter once per call, sent or not; the checks below expect +1
    // and then +2.
    const int counter = state->operationCounter();
    Seen seen;
    // The composer checks that the selected account and the reply-all request reach it, then
    // reports a send with a notice text.
    auto &door = doors({.composer = [&](ClientAccount account, ui::ComposeRequest request)
                            -> QCoro::Task<std::optional<composer::ComposerResult>> {
                            EXPECT_EQ(account.id(), "a1");
                            EXPECT_TRUE(request.replyAll);
                            record(seen);
                            co_return composer::ComposerResult{QStringLiteral("Message sent.")};
                        }});
    // Taken before compose so that the refresh started by the send can be told apart from earlier
    // runs.
    const int runsBefore = mailRefreshRuns;
    runTask(door.compose({.replyAll = true}));
    EXPECT_EQ(seen.opened, 1);
    EXPECT_FALSE(seen.modal) << "the composer does not hold the synchronisation back";
    EXPECT_FALSE(seen.refreshPaused);
    // After a send the view shows INBOX from scratch: empty list, oldest not reached, search text
    // cleared, and the remembered folder rewritten to INBOX.
    EXPECT_EQ(state->mailboxView().currentFolder(), "INBOX");
    EXPECT_TRUE(state->mailboxView().messages().isEmpty());
    EXPECT_FALSE(state->mailboxView().reachedOldest());
    EXPECT_TRUE(state->mailboxView().searchText().isEmpty());
    EXPECT_EQ(state->workspaceSyncStatus().mailStatus(), "Checking mail…");
    EXPECT_EQ(meta("mail-ui:last-folder:a1"), "INBOX");
    EXPECT_EQ(notices, QStringList{"Message sent."});
    EXPECT_EQ(state->operationCounter(), counter + 1);
    // The plain request that follows the immediate one (after the counter
    // was raised) sets the run 1 s later, so it starts after the raise.
    clock.advance(1s);
    // The fixture's clock is driven by hand, so without this advance the delayed run would never
    // become due.
    EXPECT_TRUE(waitUntil([&] { return mailRefreshRuns > runsBefore; })) << "no mail refresh after the send";

    // Closed without a send, outside the drafts view: the list stays.
    state->mailboxView().setLoadedMessages({header("INBOX", 2)}, false);
    // A new set of doors whose composer returns nothing, which counts as closing without a send.
    auto &closing = doors({.composer = [](ClientAccount, ui::ComposeRequest)
                               -> QCoro::Task<std::optional<composer::ComposerResult>> { co_return std::nullopt; }});
    runTask(closing.compose({}));
    // The one message loaded just above is still there, so nothing was reloaded.
    EXPECT_EQ(state->mailboxView().messages().size(), 1);
    EXPECT_EQ(state->operationCounter(), counter + 2);
    // Even without a send a mail refresh is still queued, though it has not run yet.
    EXPECT_TRUE(state->mailRefreshScheduler()->hasPendingRun());
}

// The Inbox after a send shows all its messages: the Unread or Starred
// chip goes with the search text; a composer closed without a send keeps it.
TEST_F(WorkspaceDoorsTest, AfterASendTheInboxOpensWithoutTheListFilter)
{
    storeAccounts({passwordAccount("a1")});
    startWorkspace();
    // Built over the same workspace parts as the doors, so the chip it holds is the one compose
    // resets.
    MessageListState list(*state, nullptr, state->mailboxView(), state->workspaceReading(), state->workspaceAccounts(),
                          state->workspaceSyncStatus());
    bool sends = false;
    auto &door = doors({.composer = [&](ClientAccount, ui::ComposeRequest)
                            -> QCoro::Task<std::optional<composer::ComposerResult>> {
                            if (!sends)
                                co_return std::nullopt;
                            co_return composer::ComposerResult{};
                        }});
    // For each chip: a compose that closes without a send leaves it set, and one that sends clears
    // both chips.
    for (const ListChip chip : {ListChip::unread, ListChip::starred}) {
        list.chooseChip(chip);
        sends = false;
        runTask(door.compose({}));
        EXPECT_EQ(list.unreadOnly(), chip == ListChip::unread);
        EXPECT_EQ(list.starredOnly(), chip == ListChip::starred);
        sends = true;
        runTask(door.compose({}));
        EXPECT_FALSE(list.unreadOnly());
        EXPECT_FALSE(list.starredOnly());
    }
}

TEST_F(WorkspaceDoorsTest, SettingsPauseBothJobsAndReleaseThemOnEveryWayOut)
{
    storeAccounts({passwordAccount("a1")});
    startWorkspace();
    Seen seen;
    std::optional<SettingsOpening> opened;
    bool fail = false;
    // Records what it saw and which account it was opened for, then either reports success or
    // throws, depending on fail.
    auto &door = doors({.settings = [&](SettingsOpening opening) -> QCoro::Task<std::optional<bool>> {
        record(seen);
        opened = opening;
        if (fail)
            throw Failure(QStringLiteral("the dialog broke"));
        co_return true;
    }});
    runTask(door.settings());
    // Settings hold back all three at once: the modal flag, the mail refresh and the
    // synchronisation.
    EXPECT_TRUE(seen.modal && seen.refreshPaused && seen.syncPaused);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->accountId, "a1");
    EXPECT_EQ(opened->accountName, "a1");
    expectReleased();

    // The second pass throws from inside the screen; the test goes on, so the Failure does not
    // escape the door.
    fail = true;
    runTask(door.settings());
    // The count reaching 2 shows the screen really opened before the throw, so the release below
    // covers the failing path.
    EXPECT_EQ(seen.opened, 2);
    expectReleased();
}

TEST_F(WorkspaceDoorsTest, SettingsWithoutAnAccountEditTheDemoIdentity)
{
    // No account is stored, so the settings open on a placeholder identity with no theme
    // suggestion.
    startWorkspace();
    std::optional<SettingsOpening> opened;
    auto &door = doors({.settings = [&](SettingsOpening opening) -> QCoro::Task<std::optional<bool>> {
        opened = opening;
        co_return std::nullopt;
    }});
    runTask(door.settings());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->accountId, "demo");
    EXPECT_EQ(opened->accountName, "Your name");
    EXPECT_FALSE(opened->suggestedThemeId);
}

TEST_F(WorkspaceDoorsTest, SyncAndRecoveryOpensTheHubOnlyWithAKey)
{
    storeAccounts({passwordAccount("a1")});
    startWorkspace();
    std::optional<QString> key;
    std::exception_ptr readFailure;
    Seen keyScreen, hub;
    // Returns the test's key, which starts empty, or rethrows the failure the test has set.
    auto &door = doors({
        .readMailboxKey = [&](ClientAccount) -> QCoro::Task<std::optional<QString>> {
            if (readFailure)
                std::rethrow_exception(readFailure);
            co_return key;
        },
        .mailboxKeyScreen = [&](ClientAccount) -> QCoro::Task<void> {
            record(keyScreen);
            co_return;
        },
        .mailboxSettings = [&](ClientAccount, QString) -> QCoro::Task<void> {
            record(hub);
            co_return;
        },
    });
    // Leaving the key screen without a key goes back to the workspace.
    runTask(door.openSignatureSync());
    // With no key the key screen opens and the hub does not; this door pauses only the
    // synchronisation, not the mail refresh.
    EXPECT_EQ(keyScreen.opened, 1);
    EXPECT_TRUE(keyScreen.modal && keyScreen.syncPaused);
    EXPECT_FALSE(keyScreen.refreshPaused) << "the mail refresh is not paused here";
    EXPECT_EQ(hub.opened, 0);
    expectReleased();

    key = QStringLiteral("key");
    // With a key the hub opens directly; the key screen count stays at 1.
    runTask(door.openSignatureSync());
    EXPECT_EQ(keyScreen.opened, 1);
    EXPECT_EQ(hub.opened, 1);
    expectReleased();

    // Pairs each failure that reading the key can raise with the notice expected for it: a
    // StateError's text is shown as it is, any other Failure gets a fixed text.
    const struct {
        std::exception_ptr failure;
        QString notice;
    } failures[] = {
        {std::make_exception_ptr(StateError("The original shared key is required for this signature.")),
         "The original shared key is required for this signature."},
        {std::make_exception_ptr(Failure("keychain locked")),
         "Could not open mailbox settings sync. Check the shared key."},
    };
    for (const auto &f : failures) {
        // Cleared each round so that each failure must produce exactly one notice.
        notices.clear();
        readFailure = f.failure;
        runTask(door.openSignatureSync());
        EXPECT_EQ(notices, QStringList{f.notice});
        expectReleased();
    }
}

TEST_F(WorkspaceDoorsTest, AnImportSelectsAnAccountAndStartsFromItsInbox)
{
    // Two accounts, with old selected first and its last folder remembered as Archive; the import
    // must reset that to INBOX.
    storeAccounts({passwordAccount("old"), passwordAccount("a2")});
    store().setSyncMeta("mail-ui:last-folder:old", "Archive");
    startWorkspace();
    ASSERT_EQ(state->workspaceAccounts().selected()->id(), "old");
    // The backup holds the selected account under another id and with its
    // address in another case.
    ClientAccount::Fields renamed = passwordAccount("new").fields();
    renamed.email = "OLD@example.com";
    const QList<ClientAccount> merged{ClientAccount(renamed), passwordAccount("a2")};
    // Removed from this device once; the import brings it back.
    store().setSyncMeta("hidden-account:new", "true");
    Seen seen;
    bool fail = false;
    // Gets the current account list, two entries here, and on the first pass runs the import
    // callback with the merged list and waits for it; on the second pass it throws first.
    auto &door = doors({.accountBackup = [&](QList<ClientAccount> accounts,
                                             WorkspaceScreens::OnImported onImported) -> QCoro::Task<void> {
        record(seen);
        EXPECT_EQ(accounts.size(), 2);
        if (fail)
            throw Failure(QStringLiteral("screen broke"));
        auto importing = onImported(merged);
        co_await std::move(importing);
    }});
    const int runsBefore = mailRefreshRuns;
    runTask(door.openAccountBackup());
    // The backup screen holds back all three while it is open.
    EXPECT_TRUE(seen.modal && seen.refreshPaused && seen.syncPaused);
    ASSERT_TRUE(state->workspaceAccounts().selected());
    // The selection moves from old to new, the imported entry that the backup keeps for it.
    EXPECT_EQ(state->workspaceAccounts().selected()->id(), "new");
    EXPECT_EQ(state->workspaceAccounts().list(), merged);
    EXPECT_EQ(state->mailboxView().currentFolder(), "INBOX");
    EXPECT_EQ(meta("mail-ui:last-account"), "new");
    EXPECT_EQ(meta("mail-ui:last-folder:new"), "INBOX");
    // The import removes the hidden-account marker, so the account shows on this device again.
    EXPECT_EQ(meta("hidden-account:new"), std::nullopt);
    expectReleased();
    // Unlike the send, this refresh needs no clock advance.
    EXPECT_TRUE(waitUntil([&] { return mailRefreshRuns > runsBefore; })) << "no immediate refresh after an import";

    fail = true;
    runTask(door.openAccountBackup());
    EXPECT_EQ(seen.opened, 2);
    expectReleased();
}

TEST_F(WorkspaceDoorsTest, AnImportWithoutASelectionSelectsTheFirstAccount)
{
    // No accounts stored and nothing selected before the import.
    startWorkspace();
    ASSERT_FALSE(state->workspaceAccounts().selected());
    const QList<ClientAccount> merged{passwordAccount("b1"), passwordAccount("b2")};
    auto &door = doors({.accountBackup = [&](QList<ClientAccount>,
                                             WorkspaceScreens::OnImported onImported) -> QCoro::Task<void> {
        auto importing = onImported(merged);
        co_await std::move(importing);
    }});
    runTask(door.openAccountBackup());
    ASSERT_TRUE(state->workspaceAccounts().selected());
    // With no earlier selection to follow, the first account of the merged list is chosen.
    EXPECT_EQ(state->workspaceAccounts().selected()->id(), "b1");
}

TEST_F(WorkspaceDoorsTest, ConflictReviewRunsOnlyWithConflictsAndNeverTwice)
{
    storeAccounts({passwordAccount("a1")});
    startWorkspace();
    QSet<QString> conflicts;
    Seen review;
    QSet<QString> reviewed;
    // Filled in only after doors returns, because the review screen calls back into the same doors
    // and they do not exist while the screens are built.
    WorkspaceDoors *self = nullptr;
    int nested = 0;
    auto &door = doors({
        .providerConflicts = [&](const QString &) { return conflicts; },
        .conflictReview = [&](ClientAccount, QSet<QString> ids) -> QCoro::Task<void> {
            record(review);
            reviewed = ids;
            // Another door that needs the modal flag does nothing meanwhile.
            auto again = self->openSignatureSync();
            co_await std::move(again);
            auto review2 = self->reviewProviderConflicts();
            co_await std::move(review2);
            ++nested;
            // Thrown after both nested calls return, to check that the flags are released on a
            // failing review too.
            throw Failure(QStringLiteral("review broke"));
        },
    });
    self = &door;
    runTask(door.reviewProviderConflicts());
    // The conflict set starts empty, so the door returns without opening the review.
    EXPECT_EQ(review.opened, 0) << "no conflicts, no review";

    conflicts = {"d1", "d2"};
    runTask(door.reviewProviderConflicts());
    EXPECT_EQ(review.opened, 1);
    EXPECT_TRUE(review.modal && review.syncPaused);
    EXPECT_FALSE(review.refreshPaused);
    EXPECT_EQ(reviewed, conflicts);
    // The nested review returned without reopening the screen, because the modal flag was held;
    // otherwise the review would have run again and recorded a second opening.
    EXPECT_EQ(nested, 1);
    expectReleased();
}

TEST_F(WorkspaceDoorsTest, OnlyDoorsWithScreensReachTheWindow)
{
    startWorkspace();
    // With no screens given, every window door stays empty.
    auto &none = doors({});
    const ui::WindowDoors empty = none.windowDoors();
    EXPECT_FALSE(empty.compose || empty.settings || empty.signatureSync || empty.accountBackup ||
                 empty.reviewProviderConflicts);
    auto &partial = doors({.readMailboxKey = [](ClientAccount) -> QCoro::Task<std::optional<QString>> {
        co_return std::nullopt;
    }});
    // readMailboxKey alone is not enough: signature sync also needs the key screen and the hub.
    EXPECT_FALSE(partial.windowDoors().signatureSync) << "the key screen and the hub are missing";
}

} // namespace
} // namespace veltrano::test
