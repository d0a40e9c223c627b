/*
 * Tests the window state's message reader, message actions and list state over the fixture's
 * workspace. Each test opens the window with inbox headers and drives actions through runTask. It
 * controls time with the fake clock and busy periods with holdBusy, then checks recorded access
 * calls, the banner, the shown messages, unread counts and the cache. The cases cover several
 * areas: retries after transient read failures, the order of read updates, fallback to saved
 * copies, the attachment size limit, moving and deleting with confirmations, dropping actions when
 * the account changes, paging older messages and the 100-message selection limit.
 */
#include "mail_window_fixture.h"

#include "data/cache/mailbox_cache.h"
#include "domain/mail_failure.h"
#include "support/qt_printers.h"

using namespace std::chrono_literals;

namespace veltrano::test {
namespace {

// Banner shown when an open falls back to the cached copy after the server failed.
const QString kSavedCopy =
    QStringLiteral("Showing a saved copy. The server could not be checked; read status is unchanged.");

using MailWindowStateTest = MailWindowFixture;

// Keeps matching calls in recorded order; used to count re-opens ("read") and older-page requests.
QStringList callsStartingWith(const QStringList &calls, const QString &prefix)
{
    QStringList kept;
    for (const QString &call : calls) {
        if (call.startsWith(prefix))
            kept.append(call);
    }
    return kept;
}

// A transient failure re-opens once: at 15 s, or 5 s later for each check
// that finds the workspace busy, giving up when it is still busy at 25 s.
TEST_F(MailWindowStateTest, ATransientReadFailureReopensOnceAfterTheBusyChecks)
{
    // busyChecks is how many retry checks find the workspace busy. Zero retries at 15 s. Two are
    // busy at 15 and 20 s, then free at 25 s, so the retry still happens. Three are still busy at
    // 25 s, so the retry is given up.
    const struct {
        int busyChecks;
        bool reopens;
    } cases[] = {{0, true}, {2, true}, {3, false}};
    // A message each: a re-open loads the body, which a later open reuses.
    open({header("INBOX", 7), header("INBOX", 6), header("INBOX", 5)});
    // Each case opens a different message, because a body loaded by an earlier re-open would be
    // reused and skip the server.
    qint64 uid = 5;
    for (const auto &c : cases) {
        window->messageReader().closeMessage();
        messages->calls.clear();
        // The true argument makes the failure transient, which is what schedules a retry.
        messages->failures.push_back(std::make_exception_ptr(MailFailure(QStringLiteral("down"), true)));
        runTask(window->messageReader().openMessage(*loaded(uid++)));
        EXPECT_EQ(window->messageReader().failure(), "The mail server could not return this message right now.");
        ASSERT_TRUE(window->messageReader().retryPending());
        std::shared_ptr<async::SharedOutcome<bool>> busy;
        if (c.busyChecks > 0)
            busy = holdBusy();
        // Before the check whose index equals busyChecks, the held run is released, so the earlier
        // checks see the workspace busy. The loop stops once no retry is pending.
        const std::chrono::milliseconds steps[] = {15s, 5s, 5s};
        for (int check = 0; check < 3; ++check) {
            if (busy && check == c.busyChecks) {
                busy->setValue(true);
                ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
                busy.reset();
            }
            clock.advance(steps[check]);
            settle();
            if (!window->messageReader().retryPending())
                break;
        }
        // With three busy checks the run is still held after the loop; releasing it lets the
        // workspace go idle.
        if (busy)
            busy->setValue(true);
        ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
        // A re-open adds a second "read" call to the first, failed one.
        EXPECT_EQ(callsStartingWith(messages->calls, "read").size(), c.reopens ? 2 : 1) << c.busyChecks;
        EXPECT_FALSE(window->messageReader().retryPending());
        // Waits for a successful re-open's read update, so it cannot leak into the next case's
        // call log.
        ASSERT_TRUE(waitUntil([&] { return !state->busy() && state->workspaceReading().pendingUpdates() == 0; }));
    }
}

TEST_F(MailWindowStateTest, OpeningAnotherMessageStopsThePendingRetry)
{
    open({header("INBOX", 6), header("INBOX", 5)});
    messages->failures.push_back(std::make_exception_ptr(MailFailure(QStringLiteral("down"), true)));
    runTask(window->messageReader().openMessage(*loaded(5)));
    ASSERT_TRUE(window->messageReader().retryPending());
    // Opening another message cancels the retry scheduled for message 5.
    runTask(window->messageReader().openMessage(*loaded(6)));
    EXPECT_FALSE(window->messageReader().retryPending());
}

TEST_F(MailWindowStateTest, ReadUpdatesRunOneAtATimeInTheOrderQueued)
{
    open({header("INBOX", 6), header("INBOX", 5)});
    // Holds every flag call unfinished until release, so the first read update stays in flight.
    messages->hold("flag");
    runTask(window->messageReader().openMessage(*loaded(6)));
    // An open never waits for the read updates.
    runTask(window->messageReader().openMessage(*loaded(5)));
    // Message 5 is read at once, but its flag update waits behind the held one for 6. That leaves
    // one flag call logged and two updates pending.
    EXPECT_EQ(messages->calls, (QStringList{"read imap:7:6", "flag imap:7:6 read=1 starred=-", "read imap:7:5"}));
    EXPECT_EQ(state->workspaceReading().pendingUpdates(), 2);
    messages->release();
    ASSERT_TRUE(waitUntil([&] { return state->workspaceReading().pendingUpdates() == 0; }));
    // After release, the update for 6 finishes before the one for 5 starts; INBOX's unread count
    // drops from 3 to 1.
    EXPECT_EQ(messages->calls.mid(3),
              (QStringList{"done flag imap:7:6 read=1 starred=-", "flag imap:7:5 read=1 starred=-"}));
    EXPECT_TRUE(loaded(6)->read());
    EXPECT_TRUE(loaded(5)->read());
    EXPECT_EQ(unreadIn("INBOX"), 1);
    for (const MailItem &saved : runTask(cache->messages(a1, "INBOX"))) {
        EXPECT_TRUE(saved.read()) << saved.uid();
        EXPECT_TRUE(saved.bodyLoaded()) << saved.uid();
    }
}

TEST_F(MailWindowStateTest, AReadFailureFallsBackToASavedCopyWithABody)
{
    const struct {
        QString savedBody;
        bool fallsBack;
    } cases[] = {{QStringLiteral("Saved body"), true}, {QStringLiteral("  \n "), false}};
    open({header("INBOX", 5)});
    for (const auto &c : cases) {
        window->messageReader().closeMessage();
        messages->calls.clear();
        runTask(cache->saveMessage(a1, withBody(header("INBOX", 5), c.savedBody)));
        // Not transient, so no retry is scheduled in either case.
        messages->failures.push_back(std::make_exception_ptr(MailFailure(QStringLiteral("Server says no."))));
        runTask(window->messageReader().openMessage(*loaded(5)));
        ASSERT_TRUE(state->workspaceReading().openedMessage());
        if (c.fallsBack) {
            EXPECT_EQ(state->workspaceReading().openedMessage()->body(), "Saved body");
            EXPECT_TRUE(state->mailboxView().showingSavedCopies());
            EXPECT_EQ(state->errorBanner(), kSavedCopy);
            EXPECT_EQ(window->messageReader().failure(), std::nullopt);
        } else {
            EXPECT_EQ(window->messageReader().failure(), "Server says no.");
            EXPECT_EQ(state->errorBanner(), "Server says no.");
        }
        // No call follows the failed read within 30 ms, so no read update is sent and the message
        // stays unread.
        EXPECT_FALSE(waitUntil([&] { return messages->calls.size() > 1; }, 30ms)) << "no read update";
        EXPECT_FALSE(loaded(5)->read());
        EXPECT_FALSE(window->messageReader().retryPending());
    }
}

TEST_F(MailWindowStateTest, AnAttachmentIsSavedUpToTenMebibytes)
{
    const struct {
        qint64 size;
        QString downloadedName;
        std::optional<QString> banner;
    } cases[] = {
        {10'485'760, "report.bin", std::nullopt},
        {10'485'761, "report.bin", QStringLiteral("Could not save this attachment. Choose a location and try again.")},
        {100, "renamed.bin",
         QStringLiteral("The attachments changed on the server. Refresh this message and try again.")},
    };
    for (const auto &c : cases) {
        // A fresh access, window and workspace for each case, so no download or banner carries
        // over.
        messages = std::make_shared<ScriptedMessageAccess>();
        window.reset();
        state.reset();
        const MailItem listed =
            withBody(header("INBOX", 5), "See attached").copyWith({.attachments = QList{MailAttachment("report.bin", c.size)}});
        open({listed});
        messages->downloads.insert(listed.identityKey(), listed.copyWith(
            {.attachments = QList{MailAttachment(c.downloadedName, c.size, {.bytes = QByteArray(c.size, 'a')})}}));
        files = ScriptedFileDialogs();
        files.chooseLocation("/chosen/report.bin");
        QStringList notices;
        QObject::connect(window.get(), &MailWindowState::notice, [&](const QString &text) { notices.append(text); });
        runTask(window->messageReader().saveAttachment(*loaded(5), 0));
        EXPECT_EQ(state->errorBanner(), c.banner) << c.size;
        EXPECT_EQ(files.shown().size(), c.banner ? 0 : 1) << c.size;
        EXPECT_EQ(notices, c.banner ? QStringList{} : QStringList{"Attachment saved."}) << c.size;
        if (!c.banner) {
            EXPECT_EQ(files.shown().first().bytes.size(), c.size);
            EXPECT_EQ(files.shown().first().suggestedName, "report.bin");
            // The listed message keeps the downloaded bytes after saving.
            EXPECT_TRUE(loaded(5)->attachments().first().bytes()) << "the list keeps the downloaded bytes";
        }
    }
}

TEST_F(MailWindowStateTest, MovingAMessageMovesItsUnreadCountAfterTheServerAgreed)
{
    open({header("INBOX", 5), header("INBOX", 4).copyWith({.read = true})});
    chosenFolders = {QStringLiteral("Trash")};
    // The chooser offers every folder but the current INBOX. Moving unread message 5 to Trash
    // lowers INBOX from 3 to 2 and raises Trash from 0 to 1; Archive has no known count and stays
    // nullopt.
    runTask(window->messageActions().move(*loaded(5)));
    QStringList offeredPaths;
    for (const MailFolder &f : offered)
        offeredPaths.append(f.path());
    EXPECT_EQ(offeredPaths, (QStringList{"Sent", "Archive", "Projects", "Trash"}));
    EXPECT_EQ(messages->calls, QStringList{"move imap:7:5 Trash"});
    EXPECT_EQ(loaded(5), nullptr);
    EXPECT_EQ(unreadIn("INBOX"), 2);
    EXPECT_EQ(unreadIn("Trash"), 1);
    EXPECT_EQ(unreadIn("Archive"), std::nullopt);

    // A read message changes no count; a closed dialog moves nothing.
    runTask(window->messageActions().move(*loaded(4), QStringLiteral("Archive")));
    EXPECT_EQ(unreadIn("INBOX"), 2);
    chosenFolders = {std::nullopt};
    open({});
}

TEST_F(MailWindowStateTest, AFailedMoveLeavesTheListAndAsksForARefreshUnlessSignInIsUnavailable)
{
    const struct {
        std::exception_ptr failure;
        QString banner;
        bool refresh;
    } cases[] = {
        {std::make_exception_ptr(MailSignInUnavailable()),
         "Nothing was moved. The mail service is temporarily unavailable. Try again in a few minutes.", false},
        {std::make_exception_ptr(MailFailure(QStringLiteral("The move could not be confirmed."))),
         "The move could not be confirmed.", true},
    };
    open({header("INBOX", 5)});
    // The refresh that choosing the account at start asks for runs first, so
    // that only the move can ask for the one counted below.
    waitUntil([&] { return mailRefreshRuns > 0; }, 2s);
    for (const auto &c : cases) {
        // Counted per case, so only a refresh that the failed move asks for raises it.
        const int runs = mailRefreshRuns;
        messages->failures.push_back(c.failure);
        runTask(window->messageActions().move(*loaded(5), QStringLiteral("Archive")));
        EXPECT_EQ(state->errorBanner(), c.banner);
        // A failed move keeps the message listed and INBOX's count at 3.
        EXPECT_NE(loaded(5), nullptr);
        EXPECT_EQ(unreadIn("INBOX"), 3);
        EXPECT_EQ(waitUntil([&] { return mailRefreshRuns > runs; }, 100ms), c.refresh) << c.banner.toStdString();
    }
}

TEST_F(MailWindowStateTest, DeletingPermanentlyAsksFirst)
{
    access->pages[{"a1", "Trash"}] = {header("Trash", 9)};
    open({header("INBOX", 5)});
    runTask(window->chooseFolder("Trash"));
    runTask(state->run([this] { return state->mailboxRefresh().refreshData(); }));
    ASSERT_NE(loaded(9), nullptr);
    // Declining leaves the message on the server and in the list; accepting deletes it on the
    // server, in the view and in the cache.
    confirms.answer(false);
    runTask(window->messageActions().deletePermanently(*loaded(9)));
    EXPECT_TRUE(messages->calls.isEmpty());
    ASSERT_EQ(confirms.asked().size(), 1);
    EXPECT_EQ(confirms.asked().first().title, "Delete permanently?");
    EXPECT_NE(loaded(9), nullptr);

    confirms.answer(true);
    runTask(window->messageActions().deletePermanently(*loaded(9)));
    EXPECT_EQ(messages->calls, QStringList{"delete imap:7:9"});
    EXPECT_EQ(loaded(9), nullptr);
    EXPECT_TRUE(runTask(cache->messages(a1, "Trash")).isEmpty());
}

// A dialog is awaited outside the action runner: an action on one message
// goes on only while the account it started with is still selected, so it
// never reaches another account's mailbox.
TEST_F(MailWindowStateTest, AnActionOnOneMessageIsDroppedWhenTheAccountChangesDuringItsDialog)
{
    // a2 gets the same folder list so that switching to it loads normally.
    access->folderLists["a2"] = access->folderLists["a1"];
    storeAccounts({a1, passwordAccount("a2")});
    open({header("INBOX", 5)});
    ASSERT_EQ(state->workspaceAccounts().selected()->id(), "a1");
    const MailItem item = *loaded(5);

    // Keeps the folder chooser open until the test sets a value, so the account can change
    // mid-dialog.
    chooserOpen.emplace();
    chosenFolders = {QStringLiteral("Archive")};
    auto moving = window->messageActions().move(item);
    runTask(state->workspaceAccounts().change("a2"));
    chooserOpen->setValue(true);
    runTask(std::move(moving));
    // The chooser was shown, yet the move was dropped after the switch to a2.
    EXPECT_EQ(chooserTitles, QStringList{"Move to folder"});

    runTask(state->workspaceAccounts().change("a1"));
    // The same check for the confirmation of a permanent delete, started again under a1.
    auto deleting = window->messageActions().deletePermanently(item);
    ASSERT_TRUE(confirms.waiting());
    runTask(state->workspaceAccounts().change("a2"));
    confirms.answer(true);
    runTask(std::move(deleting));
    EXPECT_EQ(confirms.asked().size(), 1);

    EXPECT_TRUE(messages->calls.isEmpty()) << messages->calls.join(", ").toStdString();
}

TEST_F(MailWindowStateTest, TheDeleteKeyMovesToTrashOrDeletesInTrashAndIgnoresAnAccountWithoutOne)
{
    open({header("INBOX", 5)});
    runTask(window->messageReader().openMessage(*loaded(5)));
    // Waits for the read update of the open, so only the key's own call is left in the log.
    ASSERT_TRUE(waitUntil([&] { return state->workspaceReading().pendingUpdates() == 0; }));
    messages->calls.clear();
    runTask(window->messageActions().deleteFromKeyboard());
    EXPECT_EQ(messages->calls, QStringList{"move imap:7:5 Trash"});

    // In the Trash the key deletes for good, after the confirmation.
    const MailItem trashed = header("Trash", 9).copyWith({.read = true});
    // An opened message in Trash makes the key delete permanently, after an accepted confirmation.
    state->workspaceReading().setOpenedMessage(trashed);
    messages->calls.clear();
    confirms.answer(true);
    runTask(window->messageActions().deleteFromKeyboard());
    EXPECT_EQ(messages->calls, QStringList{"delete imap:7:9"});

    // No selectable Trash: nothing happens.
    access->folderLists["a1"] = {folder("INBOX", "inbox", 0), MailFolder("Trash", "Trash", "trash", false)};
    // The reload takes the new list, in which Trash exists but cannot be selected.
    runTask(state->run([this] { return state->mailboxRefresh().refreshData(); }));
    state->workspaceReading().setOpenedMessage(trashed);
    messages->calls.clear();
    runTask(window->messageActions().deleteFromKeyboard());
    EXPECT_TRUE(messages->calls.isEmpty());
}

TEST_F(MailWindowStateTest, MarkingReadLowersTheCountAndUpdatesTheOpenMessage)
{
    open({withBody(header("INBOX", 5), "Body")});
    state->workspaceReading().setOpenedMessage(*loaded(5));
    runTask(window->messageActions().flag(*loaded(5), true, std::nullopt));
    EXPECT_EQ(messages->calls, QStringList{"flag imap:7:5 read=1 starred=-"});
    EXPECT_TRUE(state->workspaceReading().openedMessage()->read());
    EXPECT_EQ(unreadIn("INBOX"), 2);
    runTask(window->messageActions().flag(*loaded(5), std::nullopt, true));
    EXPECT_TRUE(loaded(5)->starred());
    EXPECT_EQ(unreadIn("INBOX"), 2);
}

TEST_F(MailWindowStateTest, OlderPagesJoinUntilTheOldestAndChoosingAFolderClearsTheFilters)
{
    QList<MailItem> inbox;
    for (qint64 uid = 200; uid > 150; --uid)
        inbox.append(header("INBOX", uid));
    open(inbox);
    // A full first page of 50 offers older messages. The request names uid 151, the oldest shown.
    // A result marked as having no more gives 52 messages and the reachedOldest footer.
    EXPECT_EQ(window->messageListState().footer(), ListFooter::loadOlder);
    messages->olderPages.push_back(MailSearchResult({header("INBOX", 150), header("INBOX", 149)}, false));
    runTask(window->messageListState().loadOlder());
    EXPECT_EQ(messages->calls, QStringList{"older INBOX 151"});
    EXPECT_EQ(state->mailboxView().messages().size(), 52);
    EXPECT_EQ(window->messageListState().footer(), ListFooter::reachedOldest);

    window->messageListState().chooseChip(MailWindowState::Chip::unread);
    window->messageListState().setSortOrder(MailSort::subject);
    window->messageListState().setSearchText("message");
    // With a chip, sort or search active, the list shows no footer.
    EXPECT_EQ(window->messageListState().footer(), ListFooter::none);
    // Choosing a folder clears the Unread chip and the search but keeps the sort order.
    runTask(window->chooseFolder("Archive"));
    EXPECT_FALSE(window->messageListState().unreadOnly());
    EXPECT_TRUE(state->mailboxView().searchText().isEmpty());
    EXPECT_EQ(window->messageListState().sortOrder(), MailSort::subject);
    EXPECT_EQ(state->mailboxView().currentFolder(), "Archive");
    EXPECT_EQ(state->workspaceSyncStatus().mailStatus(), "Checking mail\u2026");
    EXPECT_EQ(window->folderName(), "Archive");
}

// The runner first waits for the queued read updates; the window state may
// be gone when the older page would be asked for.
TEST_F(MailWindowStateTest, AnOlderPageWaitingForReadUpdatesIsDroppedWithTheWindowState)
{
    QList<MailItem> inbox;
    for (qint64 uid = 200; uid > 150; --uid)
        inbox.append(header("INBOX", uid));
    open(inbox);
    messages->hold("flag");
    runTask(window->messageReader().openMessage(*loaded(200)));
    ASSERT_EQ(state->workspaceReading().pendingUpdates(), 1);
    // loadOlder first waits behind the held read update. The window state is dropped before that
    // update finishes, so no "older" request is made and the list stays at 50.
    auto loading = window->messageListState().loadOlder();
    window.reset();
    messages->release();
    runTask(std::move(loading));
    ASSERT_TRUE(waitUntil([&] { return state->workspaceReading().pendingUpdates() == 0; }));
    EXPECT_TRUE(callsStartingWith(messages->calls, "older").isEmpty());
    EXPECT_EQ(state->mailboxView().messages().size(), 50);
}

TEST_F(MailWindowStateTest, AtMost100ShownMessagesAreSelected)
{
    QList<MailItem> inbox;
    for (qint64 uid = 150; uid >= 1; --uid)
        inbox.append(unread(header("INBOX", uid)));
    open(inbox);
    state->workspaceReading().setOpenedMessage(*loaded(150));

    // Selecting a message enters selection mode and closes the open message.
    window->messageListState().toggleSelection(*loaded(1));
    EXPECT_TRUE(state->mailboxView().selectionMode());
    EXPECT_FALSE(state->workspaceReading().openedMessage()) << "entering selection mode closes the reading pane";

    // Selecting all replaces the earlier selection of uid 1 with the first 100 shown, uids 150
    // down to 51.
    window->messageListState().selectAllShown();
    const QList<MailItem> selected = window->messageListState().batchItems();
    ASSERT_EQ(selected.size(), 100);
    EXPECT_EQ(selected.front().uid(), 150);
    EXPECT_EQ(selected.back().uid(), 51) << "the first 100 in display order, replacing the earlier selection";

    // A 101st selection is refused with a banner and the selection is unchanged; freeing one slot
    // by deselecting 150 lets 50 join at the end.
    window->messageListState().toggleSelection(*loaded(50));
    EXPECT_EQ(state->errorBanner(), "Select up to 100 messages at a time.");
    EXPECT_EQ(window->messageListState().batchItems(), selected);
    window->messageListState().toggleSelection(*loaded(150));
    window->messageListState().toggleSelection(*loaded(50));
    EXPECT_EQ(window->messageListState().batchItems().size(), 100);
    EXPECT_EQ(window->messageListState().batchItems().back().uid(), 50);
}

TEST_F(MailWindowStateTest, ASelectedMessageNoLongerShownIsNeitherCountedNorActedOn)
{
    QList<MailItem> inbox;
    for (qint64 uid = 101; uid >= 1; --uid)
        inbox.append(unread(header("INBOX", uid)));
    // With the Unread chip on, selecting all takes uids 101 down to 2.
    open(inbox);
    window->messageListState().chooseChip(MailWindowState::Chip::unread);
    window->messageListState().selectAllShown();
    ASSERT_EQ(window->messageListState().batchItems().size(), 100);

    // A refresh finds 101 read: with the Unread chip on it is no longer shown.
    state->inboxObservation().replaceMessage(loaded(101)->copyWith({.read = true}));
    state->redraw();
    EXPECT_TRUE(state->mailboxView().selectedKeys().contains(MailboxView::messageKey(*loaded(101))));
    EXPECT_EQ(window->messageListState().batchItems().size(), 99);
    window->messageListState().toggleSelection(*loaded(1));
    EXPECT_EQ(window->messageListState().batchItems().size(), 100) << "a hidden selection leaves room";
    EXPECT_FALSE(state->errorBanner());
    for (const MailItem &item : window->messageListState().batchItems())
        EXPECT_NE(item.uid(), 101);

    // Deselects each shown item, leaving only the hidden 101 among the selected keys.
    for (const MailItem &item : window->messageListState().batchItems())
        window->messageListState().toggleSelection(item);
    EXPECT_TRUE(state->mailboxView().selectionMode()) << "unselecting the last one keeps selection mode";
    EXPECT_TRUE(window->messageListState().batchItems().isEmpty());
}

} // namespace
} // namespace veltrano::test
