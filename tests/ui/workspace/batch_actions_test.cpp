/*
 * Drives the mail window state's batch actions (toolbar folder lookup, batch flag, batch move,
 * permanent delete and the Delete key) against the fixture's recording fakes. Each test opens
 * folders with open(), selects through messageListState, runs a messageActions coroutine with
 * runTask, and then checks the calls recorded on messages, the loaded items, unread counts, the
 * error banner and selection mode. Failures are queued on messages->failures before the action.
 * Dialogs are steered through chosenFolders, chooserOpen and confirms, and follow-up refreshes are
 * counted by mailRefreshRuns.
 */
#include "mail_window_fixture.h"
#include "mailbox_view_probe.h"

#include "domain/mail_failure.h"
#include "support/qt_printers.h"

using namespace std::chrono_literals;

namespace veltrano::test {
namespace {

using BatchActionsTest = MailWindowFixture;

TEST_F(BatchActionsTest, TheToolbarFindsItsFoldersWhereTheyAreUseful)
{
    // Junk is appended before open() so the account's folder list already holds it when the window
    // reads its folders; the toolbar then finds a junk target beside Archive and Trash.
    access->folderLists["a1"].append(folder("Junk", "junk"));
    open({header("INBOX", 5)});
    MailWindowState::SelectionFolders found = window->messageActions().selectionFolders();
    EXPECT_EQ(found.archive, "Archive");
    EXPECT_EQ(found.junk, "Junk");
    EXPECT_EQ(found.trash, "Trash");
    EXPECT_FALSE(found.inTrash);
    // Switching to Trash changes only inTrash; the lookup is read again because selectionFolders()
    // returns a copy taken at call time.
    runTask(window->chooseFolder("Trash"));
    found = window->messageActions().selectionFolders();
    EXPECT_TRUE(found.inTrash);
    runTask(window->chooseFolder("Archive"));
    EXPECT_EQ(window->messageActions().selectionFolders().archive, std::nullopt) << "no archiving into the archive";
}

// Only the shown selected messages are flagged, in one call; each then
// follows as a single flag would, and selection mode ends.
TEST_F(BatchActionsTest, ABatchFlagActsOnTheShownSelectionOnly)
{
    open({header("INBOX", 7), header("INBOX", 6), header("INBOX", 5)});
    window->messageListState().toggleSelection(*loaded(7));
    window->messageListState().toggleSelection(*loaded(6));
    // The search no longer shows 6; it stays selected.
    MailboxViewProbe::setSearchText(state->mailboxView(), QStringLiteral("Message 7"));
    // Two items are selected but the search hides 6, so batchItems() keeps only 7; this is what
    // makes the flag act on one message.
    ASSERT_EQ(window->messageListState().batchItems().size(), 1);

    // batchFlag(true, nullopt) sets read and leaves starred as it is, which the recorded call
    // shows as a dash.
    runTask(window->messageActions().batchFlag(true, std::nullopt));
    EXPECT_EQ(messages->calls, QStringList{"flagMany imap:7:7 read=1 starred=-"});
    EXPECT_TRUE(loaded(7)->read());
    EXPECT_FALSE(loaded(6)->read()) << "hidden by the search, so not acted on";
    // Of three unread messages only 7 became read, leaving 6 and 5 unread.
    EXPECT_EQ(unreadIn("INBOX"), 2);
    EXPECT_FALSE(state->mailboxView().selectionMode());
    // The cache is updated as well, not only the loaded list.
    EXPECT_TRUE(runTask(cache->messages(a1, "INBOX")).first().read());
}

// Graph flags one message after another: after a failure some may have
// changed, so the list is refreshed at once as after a failed move.
TEST_F(BatchActionsTest, AFailedBatchFlagKeepsTheListAndAsksForARefresh)
{
    open({header("INBOX", 7), header("INBOX", 6)});
    window->messageListState().selectAllShown();
    const int runs = mailRefreshRuns;
    messages->failures.push_back(std::make_exception_ptr(MailFailure(QStringLiteral("Some marks failed."))));
    // Here read is left alone and only starred is set; the queued failure makes this one call
    // throw.
    runTask(window->messageActions().batchFlag(std::nullopt, true));
    EXPECT_EQ(state->errorBanner(), "Some marks failed.");
    EXPECT_FALSE(loaded(7)->starred());
    EXPECT_EQ(window->messageListState().batchItems().size(), 2) << "the selection stays";
    // A refresh must start within one second of the failure, proven by mailRefreshRuns growing
    // past the count taken before the action.
    EXPECT_TRUE(waitUntil([&] { return mailRefreshRuns > runs; }, 1s));
}

TEST_F(BatchActionsTest, ABatchMoveGoesToTheRoleFolderOrTheChosenOne)
{
    open({header("INBOX", 7), header("INBOX", 6).copyWith({.read = true}), header("INBOX", 5)});
    window->messageListState().toggleSelection(*loaded(7));
    window->messageListState().toggleSelection(*loaded(6));
    // The "archive" role resolves to the Archive folder, and both selected ids go in one moveMany
    // call.
    runTask(window->messageActions().batchMove(QStringLiteral("archive")));
    EXPECT_EQ(messages->calls, QStringList{"moveMany imap:7:7,imap:7:6 Archive"});
    EXPECT_EQ(loaded(7), nullptr);
    EXPECT_EQ(unreadIn("INBOX"), 2);
    EXPECT_FALSE(state->mailboxView().selectionMode());
    // Only 5 remains in the cached INBOX after 7 and 6 moved.
    EXPECT_EQ(runTask(cache->messages(a1, "INBOX")).size(), 1);

    messages->calls.clear();
    window->messageListState().toggleSelection(*loaded(5));
    chosenFolders = {QStringLiteral("Projects")};
    // With no role given, the folder chooser is asked; chosenFolders supplies its answer.
    runTask(window->messageActions().batchMove(std::nullopt));
    EXPECT_EQ(chooserTitles, QStringList{"Move 1 messages to folder"});
    EXPECT_EQ(offered.size(), 4) << "every selectable folder but the source";
    EXPECT_EQ(messages->calls, QStringList{"moveMany imap:7:5 Projects"});
}

TEST_F(BatchActionsTest, AFailedBatchMoveEndsTheSelectionUnlessSignInIsUnavailable)
{
    // Each case pairs a queued failure with the banner it must produce and whether selection mode
    // survives.
    const struct {
        std::exception_ptr failure;
        QString banner;
        bool keepsSelection;
    } cases[] = {
        {std::make_exception_ptr(MailSignInUnavailable()),
         "Nothing was moved. The mail service is temporarily unavailable. Your messages are still selected; try "
         "again in a few minutes.",
         true},
        {std::make_exception_ptr(MailFailure(QStringLiteral("The move could not be confirmed."))),
         "The move could not be confirmed.", false},
    };
    open({header("INBOX", 5)});
    for (const auto &c : cases) {
        const int runs = mailRefreshRuns;
        window->messageListState().selectAllShown();
        messages->failures.push_back(c.failure);
        runTask(window->messageActions().batchMove(QStringLiteral("trash")));
        EXPECT_EQ(state->errorBanner(), c.banner);
        // Message 5 stays in the list in both cases because the move threw.
        EXPECT_NE(loaded(5), nullptr);
        EXPECT_EQ(state->mailboxView().selectionMode(), c.keepsSelection);
        // A refresh follows only when the selection ends; in the sign-in case the 100 ms wait is
        // expected to time out.
        EXPECT_EQ(waitUntil([&] { return mailRefreshRuns > runs; }, 100ms), !c.keepsSelection);
    }
}

// The dialogs are awaited outside the runner: whatever changed meanwhile
// (a refresh dropped an item, an action started) cancels the batch.
TEST_F(BatchActionsTest, ABatchIsCheckedAgainAfterItsDialog)
{
    open({header("INBOX", 7), header("INBOX", 6)});
    window->messageListState().selectAllShown();
    // An engaged chooserOpen holds the chooser unanswered until setValue(true), so the refresh
    // below runs while the dialog is open.
    chooserOpen.emplace();
    chosenFolders = {QStringLiteral("Projects")};
    auto moving = window->messageActions().batchMove(std::nullopt);
    // A refresh while the dialog is open no longer lists 6.
    access->pages[{"a1", "INBOX"}] = {header("INBOX", 8), header("INBOX", 7)};
    // This refresh replaces 6 with 8, so the batch no longer matches what the list shows.
    ASSERT_TRUE(runTask(state->periodicMailRefresh().run()));
    chooserOpen->setValue(true);
    runTask(std::move(moving));
    // No call is recorded: the batch was checked again after the dialog and dropped.
    EXPECT_TRUE(messages->calls.isEmpty());
    EXPECT_NE(loaded(7), nullptr);

    // An action started while the confirmation is open.
    chooserOpen.reset();
    runTask(window->chooseFolder("Trash"));
    access->pages[{"a1", "Trash"}] = {header("Trash", 9), header("Trash", 8)};
    runTask(state->run([this] { return state->mailboxRefresh().refreshData(); }));
    window->messageListState().selectAllShown();
    auto deleting = window->messageActions().batchDeletePermanently();
    // The delete is parked on its confirmation before anything else happens.
    ASSERT_TRUE(confirms.waiting());
    auto busy = holdBusy();
    // Holding busy and then waiting until busy is gone stands for an action that started and ended
    // while the confirmation was open.
    busy->setValue(true);
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    confirms.answer(true);
    runTask(std::move(deleting));
    EXPECT_TRUE(messages->calls.isEmpty());
    // The title counts the two selected Trash messages, 9 and 8.
    EXPECT_EQ(confirms.asked().first().title, "Delete 2 permanently?");
    EXPECT_EQ(confirms.asked().first().content,
              "These messages will be removed from the mail provider and cannot be restored from Trash.");

    // Unchanged: the delete goes through and the messages leave the list.
    window->messageListState().selectAllShown();
    // The answer is queued before the call, so the confirmation is answered as soon as it is
    // asked.
    confirms.answer(true);
    runTask(window->messageActions().batchDeletePermanently());
    EXPECT_EQ(messages->calls, QStringList{"deleteMany imap:7:9,imap:7:8"});
    EXPECT_TRUE(state->mailboxView().messages().isEmpty());
    EXPECT_FALSE(state->mailboxView().selectionMode());
}

TEST_F(BatchActionsTest, TheDeleteKeyActsOnTheSelection)
{
    open({header("INBOX", 7), header("INBOX", 6)});
    window->messageListState().toggleSelection(*loaded(6));
    // Outside Trash, the Delete key moves the selection to Trash with no confirmation.
    runTask(window->messageActions().deleteFromKeyboard());
    EXPECT_EQ(messages->calls, QStringList{"moveMany imap:7:6 Trash"});

    access->pages[{"a1", "Trash"}] = {header("Trash", 9)};
    runTask(window->chooseFolder("Trash"));
    runTask(state->run([this] { return state->mailboxRefresh().refreshData(); }));
    window->messageListState().toggleSelection(*loaded(9));
    // Inside Trash the same key asks first, so a yes is queued before the call.
    confirms.answer(true);
    runTask(window->messageActions().deleteFromKeyboard());
    EXPECT_EQ(confirms.asked().first().title, "Delete 1 permanently?");
    EXPECT_EQ(messages->calls.last(), "deleteMany imap:7:9");
}

} // namespace
} // namespace veltrano::test
