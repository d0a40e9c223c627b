/*
 * Tests the mail window's layout, lists, sidebar, drawer, keys and sheets through the shared
 * window fixture. Each test fills the fake mail access or the local draft store, builds the window
 * with show(), drives widgets found by object name, and checks both the widget tree and the
 * workspace state behind it. Widths of 1000 pixels and up give the wide layout (sidebar, header,
 * reading pane); narrower widths give the app bar, drawer and floating New message button.
 * Asynchronous work is awaited with runTask or polled with waitUntil, and a fake clock drives the
 * timed mail refresh. Tests that need a fresh window per case reset view, window and state in that
 * order before calling show() again.
 */
#include "window_fixture.h"

#include "../composer/composer_fixture.h"
#include "ui/composer/show_composer.h"
#include "ui/qt_confirm_dialogs.h"
#include "ui/window/account_picker_sheet.h"
#include "support/screenshot.h"
#include "support/test_gate.h"
#include "data/settings/appearance_preferences.h"

#include "support/qt_printers.h"
#include "ui/theme/app_palette.h"
#include "ui/window/list_column.h"
#include "ui/window/message_list_view.h"
#include "ui/window/reading_pane.h"
#include "ui/window/selection_toolbar.h"
#include "ui/window/window_shortcuts.h"
#include "ui/workspace/workspace_doors.h"

#include <QAction>
#include <QScrollArea>
#include <QScrollBar>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace std::chrono_literals;

namespace veltrano::test {
namespace {

using MailWindowTest = WindowFixture;

// Builds `count` INBOX items, newest first, each with a loaded body "Preview of <uid>". The uids
// run from `newest` down to `newest - count + 1`: inboxOf(3) gives 1000, 999, 998 and inboxOf(51,
// 1001) gives 1001 down to 951. A count of zero or less gives an empty list.
QList<MailItem> inboxOf(int count, qint64 newest = 1000)
{
    QList<MailItem> items;
    // The bound is exclusive, so exactly `count` uids are produced; for newest 1000 and count 12
    // the loop stops before 988.
    for (qint64 uid = newest; uid > newest - count; --uid)
        items.append(withBody(header("INBOX", uid), QStringLiteral("Preview of %1").arg(uid)));
    return items;
}

// Each width decides the layout on its own: the boundary sits between 999 (narrow) and 1000
// (wide).
TEST_F(MailWindowTest, TheLayoutFollowsTheWidthAcrossOneThousandPixels)
{
    show(inboxOf(12));
    const struct {
        int width;
        bool wide;
    } cases[] = {{1280, true}, {1000, true}, {999, false}, {800, false}, {1280, true}};
    for (const auto &c : cases) {
        resizeTo(c.width);
        EXPECT_EQ(view->wide(), c.wide) << c.width;
        EXPECT_EQ(visible("sidebar") != nullptr, c.wide) << c.width;
        EXPECT_EQ(visible("header") != nullptr, c.wide) << c.width;
        EXPECT_EQ(visible("appBar") != nullptr, !c.wide) << c.width;
        EXPECT_EQ(visible("newMessageButton") != nullptr, !c.wide) << c.width;
        EXPECT_EQ(visible("readingPane") != nullptr, c.wide) << c.width;
        // The message list is the one part present in both layouts, so it is asserted rather than
        // expected before its width is read.
        ASSERT_NE(visible("listColumn"), nullptr) << c.width;
        if (c.wide) {
            // In the wide layout the list column has a fixed width, whatever the window width is,
            // and the test expects a sidebar width of 224.
            EXPECT_EQ(visible("listColumn")->width(), ui::MailWindow::kListWidth);
            EXPECT_EQ(visible("sidebar")->width(), 224);
            EXPECT_EQ(visible("header")->height(), ui::MailWindow::kHeaderHeight);
            EXPECT_EQ(labelText("folderTitle"), "Inbox");
            EXPECT_EQ(labelText("accountLabel"), "a1@example.com");
        } else {
            EXPECT_EQ(labelText("appBarTitle"), "Inbox");
            EXPECT_NE(visible("drawerButton"), nullptr);
        }
    }
    // The status line counts the loaded messages, here the 12 passed to show(); only its start is
    // checked, so whatever follows it can vary.
    EXPECT_TRUE(labelText("statusLine").startsWith("Mail checks automatically \u00b7 12 messages loaded"))
        << labelText("statusLine").toStdString();
    resizeTo(1280);
    screenshot("mail-window-wide");
    resizeTo(800);
    screenshot("mail-window-narrow");

    // A message open in the narrow window fills it; back returns to the list.
    runTask(window->messageReader().openMessage(*loaded(1000)));
    settle();
    EXPECT_EQ(visible("listColumn"), nullptr);
    EXPECT_NE(visible("readingPane"), nullptr);
    auto *back = visible<QToolButton>("backButton");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->toolTip(), "Back to messages");
    // In the narrow layout the app bar title takes the open message's subject in place of the
    // folder name.
    EXPECT_EQ(labelText("appBarTitle"), "Message 1000");
    EXPECT_EQ(visible("newMessageButton"), nullptr);
    screenshot("message-narrow");
    // Widening with a message open shows the list and the reading pane side by side, the pane
    // keeping the same message.
    resizeTo(1280);
    EXPECT_NE(visible("listColumn"), nullptr);
    EXPECT_EQ(labelText("readerSubject"), "Message 1000");
    screenshot("message-wide");
    resizeTo(800);
    // The back button is looked up again after the return to the narrow width instead of reusing
    // the earlier pointer.
    back = visible<QToolButton>("backButton");
    ASSERT_NE(back, nullptr);
    back->click();
    settle();
    EXPECT_NE(visible("listColumn"), nullptr);
    // Back clears the opened message in the workspace state as well as bringing the list back.
    EXPECT_EQ(state->workspaceReading().openedMessage(), std::nullopt);
}

// Rows laid out in the narrow window (a message opened there, closed again
// or not) take the wide list's width once the window is widened: nothing of
// a row lies beyond the list's right edge.
TEST_F(MailWindowTest, RowsTakeTheListsWidthAfterEveryChangeOfLayout)
{
    // Two paths through the narrow layout: open row 0 then go back, or open row 1 and leave it
    // open; each is then widened to a different width.
    show(inboxOf(12));
    const struct {
        int row;
        bool back;
        int width;
    } cases[] = {{0, true, 1366}, {1, false, 1280}};
    for (const auto &c : cases) {
        // Every case starts from 600 pixels so the rows are first laid out for the narrow list.
        resizeTo(600);
        auto *narrowList = visible<ui::MessageListView>("messageList");
        ASSERT_NE(narrowList, nullptr);
        // A click at the centre of the row's visual rect opens that message, as a tap would.
        QTest::mouseClick(narrowList->viewport(), Qt::LeftButton, {},
                          narrowList->visualRect(narrowList->model()->index(c.row, 0)).center());
        // The open runs as a task, so the test waits both for the opened message and for the
        // window to leave busy.
        ASSERT_TRUE(waitUntil([&] { return state->workspaceReading().openedMessage() && !state->busy(); }));
        settle();
        if (c.back) {
            auto *back = visible<QToolButton>("backButton");
            ASSERT_NE(back, nullptr);
            back->click();
            settle();
        }
        resizeTo(c.width);
        auto *list = visible<ui::MessageListView>("messageList");
        ASSERT_NE(list, nullptr) << c.width;
        // A horizontal scroll bar would mean some row is wider than the list, which the loop below
        // also checks row by row.
        EXPECT_FALSE(list->horizontalScrollBar()->isVisibleTo(list)) << c.width;
        const int right = list->viewport()->rect().right();
        const ui::MessageListContents &contents = view->listColumn().model().contents();
        for (int row = 0; row < contents.rows.size(); ++row) {
            const QRect drawn = list->visualRect(list->model()->index(row, 0));
            // The row's parts (star, remove button and others) are computed from the drawn rect
            // and the current list contents, as the list's painting uses them.
            const ui::MessageRowGeometry parts = ui::MessageRowGeometry::of(drawn, contents, false);
            // An invalid remove rect would make the right-edge check below pass trivially, so it
            // is asserted first.
            ASSERT_TRUE(parts.remove.isValid());
            // The date ends where the row does, less its padding.
            EXPECT_TRUE(drawn.left() >= 0 && drawn.right() <= right && parts.star.right() <= right &&
                        parts.remove.right() <= right)
                << "row " << row << " spans " << drawn.left() << ".." << drawn.right() << " of a viewport to "
                << right << " at " << c.width;
        }
    }
}

// The narrow window: the drawer closes before it acts, and the list can be
// pulled down to refresh (only there).
TEST_F(MailWindowTest, TheNarrowDrawerAndPullToRefresh)
{
    // A width of 800 gives the narrow layout, where the folders are reached through the drawer.
    show(inboxOf(3), 800);
    visible<QToolButton>("drawerButton")->click();
    settle();
    QWidget *drawer = visible("drawerSidebar");
    ASSERT_NE(drawer, nullptr);
    // The drawer carries its own account button, showing the selected account's address.
    auto *accountButton = drawer->findChild<QPushButton *>("accountButton");
    ASSERT_NE(accountButton, nullptr);
    EXPECT_EQ(accountButton->text(), "a1@example.com");
    QPushButton *archive = nullptr;
    // Folder tiles are told apart by their "path" property, not by their text.
    for (QPushButton *tile : drawer->findChildren<QPushButton *>("folderTile")) {
        if (tile->property("path") == "Archive")
            archive = tile;
    }
    ASSERT_NE(archive, nullptr);
    // Choosing a folder from the drawer both switches the folder and closes the drawer.
    archive->click();
    ASSERT_TRUE(waitUntil([&] { return state->mailboxView().currentFolder() == "Archive" && !state->busy(); }));
    settle();
    EXPECT_EQ(visible("drawerSidebar"), nullptr);
    EXPECT_EQ(labelText("appBarTitle"), "Archive");

    // The Archive page is set only now, so the refresh below and each pull return these two
    // headers for Archive.
    access->pages[{"a1", "Archive"}] = {header("Archive", 50), header("Archive", 49)};
    // Simulates a pull: press at y 20, drag 100 pixels down to y 120, release, all sent straight
    // to the list viewport. The access calls are cleared first, so the returned list holds only
    // what this pull caused.
    const auto pull = [&] {
        access->calls.clear();
        QWidget *viewport = view->listColumn().list().viewport();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 20), viewport->mapToGlobal(QPointF(100, 20)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent move(QEvent::MouseMove, QPointF(100, 120), viewport->mapToGlobal(QPointF(100, 120)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(100, 120), viewport->mapToGlobal(QPointF(100, 120)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &press);
        QApplication::sendEvent(viewport, &move);
        QApplication::sendEvent(viewport, &release);
        // Over once the refresh a pull may have started has run.
        EXPECT_TRUE(waitUntilSettled([&] {
            return clock.nothingDue() && !state->busy() && !state->mailRefreshScheduler()->isRunning();
        }));
        // Returned after the wait so that a refresh started by the pull has put all its calls in
        // the list.
        return access->calls;
    };
    // An explicit refresh first loads the two Archive messages, so the pull below starts from a
    // filled list.
    runTask(window->refresh());
    ASSERT_EQ(state->mailboxView().messages().size(), 2);
    // A pull runs the mail refresh at once: the folder and the inbox beside it.
    EXPECT_EQ(pull(), (QStringList{"folders a1", "messages a1 Archive", "messages a1 INBOX"}));
    // The press lands over a row, so this checks that the drag did not also count as a click that
    // opens a message.
    EXPECT_EQ(state->workspaceReading().openedMessage(), std::nullopt) << "a pull is no tap";
    // In the wide layout the same gesture reaches the access layer not at all: the returned call
    // list is empty.
    resizeTo(1280);
    EXPECT_TRUE(pull().isEmpty());
}

// Escape, or a press on the window beside the drawer, closes the narrow
// window's drawer. Escape then closes only the drawer, and goes on to its
// other uses once the drawer is closed; a press on the panel keeps it open.
TEST_F(MailWindowTest, EscapeOrAPressBesideTheDrawerClosesIt)
{
    show(inboxOf(3), 800);
    // Key clicks go to the active window's focus, so the view is made active before Escape is
    // sent.
    QApplication::setActiveWindow(view.get());
    // Opens the drawer with its button and reports whether the drawer overlay (not just the panel)
    // is shown.
    const auto openDrawer = [&] {
        visible<QToolButton>("drawerButton")->click();
        settle();
        return visible("drawer") != nullptr;
    };
    // Selection mode gives Escape a second use, so the test can tell whether one press went past
    // the drawer.
    window->messageListState().startSelection();
    settle();
    ASSERT_TRUE(openDrawer());
    // The first Escape must close only the drawer; selection mode has to survive it.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(visible("drawer"), nullptr) << "Escape left the drawer open";
    EXPECT_TRUE(state->mailboxView().selectionMode()) << "Escape went past the drawer";
    // With the drawer closed, the next Escape ends selection mode.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_FALSE(state->mailboxView().selectionMode());

    ASSERT_TRUE(openDrawer());
    QWidget *drawer = visible("drawer");
    QWidget *panel = visible("drawerSidebar");
    // The workspace title lies inside the drawer's panel, so a click on it is a press on the
    // panel, not beside it.
    QWidget *title = visible("workspaceTitle");
    ASSERT_TRUE(panel && title);
    QTest::mouseClick(title, Qt::LeftButton);
    EXPECT_NE(visible("drawer"), nullptr) << "a press on the panel closed it";
    // Clicks 40 pixels to the right of the panel's right edge, halfway down the overlay: a point
    // on the drawer but outside its panel.
    QTest::mouseClick(drawer, Qt::LeftButton, {}, QPoint(panel->geometry().right() + 40, drawer->height() / 2));
    EXPECT_EQ(visible("drawer"), nullptr) << "a press beside the drawer left it open";
}

TEST_F(MailWindowTest, TheDraftsViewListsLocalDraftsAndSearchesThem)
{
    // A local draft with no mailbox and the subject "Plans" is stored before the window exists, so
    // the drafts tile counts it from the start.
    runTask(local->drafts().save(Draft("a1--d1", std::nullopt, 0, clock.now(), {.subject = "Plans"})));
    // Draft deletion is connected before show() so the rows' delete buttons have something to
    // call.
    wireDraftDeletion();
    show(inboxOf(3));
    QPushButton *drafts = visible<QPushButton>("draftsTile");
    ASSERT_NE(drafts, nullptr);
    // The badge is added after the drafts are counted, so the test polls for it instead of reading
    // it at once.
    ASSERT_TRUE(waitUntil([&] { return !drafts->findChildren<QLabel *>("countBadge").isEmpty(); }));
    // The accessible name uses the singular for a count of one.
    EXPECT_EQ(drafts->findChild<QLabel *>("countBadge")->accessibleName(), "1 draft");
    drafts->click();
    ASSERT_TRUE(waitUntil([&] { return state->mailboxView().showsLocalDrafts() && !state->busy(); }));
    settle();
    EXPECT_EQ(labelText("folderTitle"), "Drafts");
    // The drafts view has no sort control, unlike a mail folder.
    EXPECT_EQ(visible("sortButton"), nullptr);
    EXPECT_EQ(view->listColumn().searchBox().placeholderText(), "Search drafts");
    EXPECT_EQ(labelText("draftTitle"), "Plans");
    // A draft with no recipients shows this placeholder in the recipient line.
    EXPECT_EQ(labelText("draftRecipient"), "No recipient");
    EXPECT_TRUE(visible<QToolButton>("deleteDraftButton")->isEnabled());

    // A redraw over the same drafts keeps their rows; a changed draft is
    // drawn anew, and the rows' delete follows whether the window is busy.
    const QPointer<QWidget> row = visible("draftRow");
    ASSERT_NE(row, nullptr);
    state->redraw();
    settle();
    EXPECT_EQ(visible("draftRow"), row.data());
    // The stored draft is read back so it can be saved again with the same id, mailbox and
    // revision and only a new subject.
    const Draft saved = runTask(local->drafts().findById("a1--d1")).value();
    runTask(local->drafts().save(Draft(saved.id(), saved.mailbox(), saved.revision(), clock.now(), {.subject = "New plans"})));
    // The title changes without an explicit redraw: saving to the store is enough for the list to
    // show the new subject.
    ASSERT_TRUE(waitUntil([&] { return labelText("draftTitle") == "New plans"; }));
    screenshot("drafts-view");
    // A task run through state->run waits on the gate, holding the window busy until the gate
    // opens.
    TestGate gate;
    async::spawn(state->run([&]() -> QCoro::Task<void> { co_await gate.pass(); }));
    // Waiting until the task is parked at the gate makes sure the busy state is in force before
    // the button is read.
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
    EXPECT_FALSE(visible<QToolButton>("deleteDraftButton")->isEnabled()) << "busy";
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    EXPECT_TRUE(visible<QToolButton>("deleteDraftButton")->isEnabled());

    // A search that matches no draft gives the search-specific empty state, not the "No drafts"
    // one.
    view->listColumn().searchBox().setText("nothing like it");
    settle();
    EXPECT_EQ(labelText("emptyTitle"), "No matches");
    EXPECT_EQ(labelText("emptyMessage"), "Try another word or address.");
}

// A row's delete asks first; a mirrored draft becomes a provider deletion
// for the next pass, any other is marked deleted; both leave the list.
TEST_F(MailWindowTest, DeletingADraftFromTheListAsksThenDeletesItEverywhere)
{
    // The provider target for the mirrored draft: the account's draft mailbox and its Drafts
    // folder.
    const ProviderDraftTarget target{a1.draftMailbox(), QStringLiteral("Drafts"), 7};
    // A draft that stays local only; deleting it is recorded in the local store.
    runTask(local->drafts().save(Draft("a1--local", a1.draftMailbox(), 0, clock.now(), {.subject = "Local"})));
    // The second draft is saved and then enrolled as a provider draft at its current revision,
    // which makes it mirrored.
    const Draft mirrored =
        runTask(local->drafts().save(Draft("a1--mirrored", a1.draftMailbox(), 0, clock.now(), {.subject = "Mirrored"})));
    runTask(local->drafts().enrollProviderDraft(mirrored.id(), mirrored.revision(), target));
    wireDraftDeletion();
    show(inboxOf(1));
    visible<QPushButton>("draftsTile")->click();
    // Both drafts must be listed before any row is looked up, or deleteRow would report a missing
    // row.
    ASSERT_TRUE(waitUntil([&] {
        return state->mailboxView().showsLocalDrafts() && state->mailboxView().drafts().size() == 2 && !state->busy();
    }));
    settle();

    // Finds the visible row whose title is `subject`, sets the confirmation's answer, clicks its
    // delete and waits for the confirmation to be delivered and the work to end. From the calls
    // below, nullopt is a dismissed dialog, false a declined one and true an accepted one. Finding
    // no matching row records a test failure instead of stopping.
    const auto deleteRow = [&](const QString &subject, std::optional<bool> answer) {
        for (QToolButton *button : view->findChildren<QToolButton *>("deleteDraftButton")) {
            // Rows of an earlier drawing of the list may not be deleted yet.
            if (!button->isVisibleTo(view.get()))
                continue;
            const QList<QLabel *> titles = button->parentWidget()->findChildren<QLabel *>("draftTitle");
            if (titles.isEmpty() || titles.first()->text() != subject)
                continue;
            EXPECT_TRUE(button->isEnabled());
            // The delivered count before the click lets the wait below tell this confirmation from
            // earlier ones.
            const int before = confirms.delivered();
            confirms.answer(answer);
            button->click();
            ASSERT_TRUE(waitUntil([&] { return confirms.delivered() == before + 1; }));
            settle();
            ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
            settle();
            return;
        }
        ADD_FAILURE() << "no row " << subject.toStdString();
    };
    // Subjects of the drafts in the view state, sorted so the checks do not depend on list order.
    const auto listed = [&] {
        QStringList subjects;
        for (const Draft &draft : state->mailboxView().drafts())
            subjects << draft.subject();
        subjects.sort();
        return subjects;
    };

    deleteRow("Mirrored", std::nullopt); // dismissed: kept
    // Declining the local draft's deletion leaves it too in place.
    deleteRow("Local", false);
    EXPECT_EQ(listed(), (QStringList{"Local", "Mirrored"}));
    // After the dismissal and the refusal the only pending provider edit is the enrolment itself,
    // not marked as deleted.
    const QList<ProviderEditRecord> enrolment = local->drafts().pendingProviderEdits(target.mailbox(), 100);
    ASSERT_EQ(enrolment.size(), 1);
    EXPECT_FALSE(enrolment[0].deleted) << "declined: only the enrolment is pending";
    // Both the dismissed and the declined delete asked; the first request's title, text and two
    // button labels are checked in full.
    ASSERT_EQ(confirms.asked().size(), 2);
    EXPECT_EQ(confirms.asked()[0],
              (ConfirmRequest{"Delete draft?", "Remove this draft from your draft list and other signed-in devices?",
                              "Cancel", "Delete draft"}));

    // Accepting the mirrored draft's deletion turns its pending provider edit into a deletion for
    // the same draft id.
    deleteRow("Mirrored", true);
    EXPECT_EQ(listed(), (QStringList{"Local"}));
    const QList<ProviderEditRecord> pending = local->drafts().pendingProviderEdits(target.mailbox(), 100);
    ASSERT_EQ(pending.size(), 1);
    EXPECT_TRUE(pending[0].deleted) << "the deletion travels to the provider on the next pass";
    EXPECT_EQ(pending[0].draft.id(), mirrored.id());

    // Accepting the local draft's deletion marks it deleted in the store under its draft-state
    // key.
    deleteRow("Local", true);
    EXPECT_TRUE(listed().isEmpty());
    // value_or gives an empty JSON value when the key is missing, which does not compare equal to
    // true, so a missing entry fails the check.
    EXPECT_EQ(store().read("draft-state:a1--local").value_or(json::Json())["deleted"], true);
    EXPECT_EQ(labelText("emptyTitle"), "No drafts");
}

// The cases sit on both sides of the cap: 999 is shown as is, 1000 becomes "999+", and 1 checks
// the singular. The accessible name always reads the whole count.
TEST_F(MailWindowTest, BadgesStopAt999PlusAndReadTheWholeCount)
{
    const struct {
        qint64 unread;
        QString text;
        QString accessible;
    } cases[] = {{999, "999", "999 unread messages"}, {1000, "999+", "1000 unread messages"},
                 {1, "1", "1 unread message"}};
    for (const auto &c : cases) {
        // The view goes first, then the window, then the state, so each case builds a new window
        // from the new folder list.
        view.reset();
        window.reset();
        state.reset();
        // Only INBOX should show a badge: Projects has 40 unread but no role, and Trash has none
        // unread.
        access->folderLists["a1"] = {folder("INBOX", "inbox", c.unread), folder("Projects", "", 40),
                                     folder("Trash", "trash", 0)};
        show({});
        QList<QLabel *> badges;
        // Only tiles visible in the view are searched, so tiles that are not shown add no badges.
        for (QWidget *tile : view->findChildren<QWidget *>("folderTile")) {
            if (tile->isVisibleTo(view.get()))
                badges += tile->findChildren<QLabel *>("countBadge");
        }
        ASSERT_EQ(badges.size(), 1) << "Trash at 0 and the custom folder show none";
        EXPECT_EQ(badges.first()->text(), c.text);
        EXPECT_EQ(badges.first()->accessibleName(), c.accessible);
    }
    auto *options = visible<QToolButton>("folderOptions");
    ASSERT_NE(options, nullptr);
    // The folder name in the accessible name is wrapped in the Unicode first-strong-isolate and
    // pop-directional-isolate marks.
    EXPECT_EQ(options->accessibleName(), "Folder options for \u2068Projects\u2069");
    // Buttons read as their actions; those of screens not yet here are off.
    const struct {
        const char *name;
        QString accessible;
        bool enabled;
    } buttons[] = {
        {"aboutButton", "About Veltrano", false},
        {"sortButton", "Sort loaded messages", true},
        {"dismissError", "Dismiss error", true},
        {"selectButton", "Select messages", false}, // nothing listed
    };
    for (const auto &b : buttons) {
        auto *button = view->findChild<QToolButton *>(b.name);
        ASSERT_NE(button, nullptr) << b.name;
        EXPECT_EQ(button->accessibleName(), b.accessible) << b.name;
        // Only the dismiss button's enabled state is left unchecked; its name is checked like the
        // others.
        if (QString(b.name) != "dismissError")
            EXPECT_EQ(button->isEnabled(), b.enabled) << b.name;
    }
    // With no compose handler set in this test, the compose button is off.
    EXPECT_FALSE(view->findChild<QWidget *>("composeButton")->isEnabled());
}

TEST_F(MailWindowTest, TheFooterRowAppearsFromFiftyLoadedMessages)
{
    const struct {
        int loaded;
        int rows;
    } cases[] = {{49, 49}, {50, 51}};
    for (const auto &c : cases) {
        view.reset();
        window.reset();
        state.reset();
        show(inboxOf(c.loaded));
        const ui::MessageListModel &model = view->listColumn().model();
        EXPECT_EQ(model.rowCount(), c.rows) << c.loaded;
        if (c.rows > c.loaded)
            EXPECT_EQ(model.index(c.loaded).data().toString(), "Load older messages");
    }
}

// Two updates of a 50-message list: a longer page with the same top, and a list with a new message
// above the old top.
TEST_F(MailWindowTest, RowsAddedBelowAreInsertedAndKeepTheListWhereItIs)
{
    const struct {
        const char *name;
        QList<MailItem> loaded;
        QList<std::pair<int, int>> inserted;
        int resets;
        qint64 firstUid;
    } cases[] = {
        {"an older page", inboxOf(100), {{50, 99}}, 0, 1000},
        {"new mail on top", inboxOf(51, 1001), {}, 1, 1001},
    };
    for (const auto &c : cases) {
        view.reset();
        window.reset();
        state.reset();
        show(inboxOf(50));
        auto *list = visible<ui::MessageListView>("messageList");
        ASSERT_NE(list, nullptr);
        // Scrolled to the bottom, so the check below can see whether inserted rows move what is
        // shown.
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        const int at = list->verticalScrollBar()->value();
        // A maximum of zero would mean the list did not scroll at all and the position check would
        // prove nothing.
        ASSERT_GT(at, 0);
        const ui::MessageListModel &model = view->listColumn().model();
        QList<std::pair<int, int>> inserted;
        int resets = 0;
        // The view is the connections' context, so they are removed when the view is reset for the
        // next case.
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, view.get(),
                         [&](const QModelIndex &, int first, int last) { inserted.append({first, last}); });
        QObject::connect(&model, &QAbstractItemModel::modelReset, view.get(), [&] { ++resets; });
        // The loaded list is replaced directly in the view state and then redrawn, bypassing any
        // fetch.
        state->mailboxView().setLoadedMessages(c.loaded, false);
        state->redraw();
        settle();
        EXPECT_EQ(inserted, c.inserted) << c.name;
        EXPECT_EQ(resets, c.resets) << c.name;
        // Both cases load 50 messages or more, so each has the footer row, hence the extra one.
        ASSERT_EQ(model.rowCount(), c.loaded.size() + 1) << c.name;
        // RowRole gives the row object, whose mail item's uid identifies the first message shown.
        EXPECT_EQ(model.index(0).data(ui::MessageListModel::RowRole).value<const ui::MessageRow *>()->item.uid(),
                  c.firstUid)
            << c.name;
        EXPECT_EQ(model.index(int(c.loaded.size())).data().toString(), "Load older messages") << c.name;
        // The position is only expected to stay put when rows were inserted below; after a reset
        // it is not checked.
        if (c.inserted.size())
            EXPECT_EQ(list->verticalScrollBar()->value(), at) << c.name;
    }
}

// The narrow window's floating New message button: rows run to the list's
// foot while more follow, and only the end of the list leaves room for the
// button, so that it covers none of the last row.
TEST_F(MailWindowTest, TheNewMessageButtonsRoomComesOnlyAfterTheLastRow)
{
    // Thirty messages are more than the 800-pixel window shows, so the list scrolls.
    show(inboxOf(30));
    resizeTo(800);
    auto *list = visible<ui::MessageListView>("messageList");
    auto *button = visible("newMessageButton");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(button, nullptr);
    const int rows = view->listColumn().model().rowCount();
    QScrollBar *scroll = list->verticalScrollBar();
    // A point 2 pixels above the list's bottom, mapped into viewport coordinates, where a row must
    // lie while more rows follow.
    const int foot = list->viewport()->mapFrom(list, QPoint(0, list->height() - 2)).y();
    // At the top and at half of the range a row must reach the foot, so no room is held for the
    // button there.
    for (const int at : {0, scroll->maximum() / 2}) {
        scroll->setValue(at);
        settle();
        EXPECT_TRUE(list->viewport()->rect().contains(QPoint(20, foot)) &&
                    list->indexAt(QPoint(20, foot)).isValid())
            << "the list shows no row at its foot, scrolled to " << at;
    }
    screenshot("message-list-narrow-middle");
    // At the end of the list the last row must stop above the button's top.
    scroll->setValue(scroll->maximum());
    settle();
    screenshot("message-list-narrow-end");
    const QRect last = list->visualRect(view->listColumn().model().index(rows - 1));
    // The button's top left, mapped through global coordinates into the list viewport, so both
    // values are in the same coordinates.
    const int buttonTop = list->viewport()->mapFromGlobal(button->mapToGlobal(QPoint(0, 0))).y();
    EXPECT_LT(last.bottom(), buttonTop) << "the button covers the last row";
}

TEST_F(MailWindowTest, TheSidebarIsRebuiltOnlyWhenWhatItShowsChanges)
{
    show(inboxOf(3));
    // Finds the INBOX tile shown in the view, skipping tiles that are not visible.
    const auto inboxTile = [&]() -> QPushButton * {
        for (QPushButton *tile : view->findChildren<QPushButton *>("folderTile")) {
            if (tile->isVisibleTo(view.get()) && tile->property("path") == "INBOX")
                return tile;
        }
        return nullptr;
    };
    // A QPointer, so a deleted tile reads as null instead of dangling.
    const QPointer<QPushButton> built = inboxTile();
    ASSERT_TRUE(built);
    state->redraw();
    settle();
    EXPECT_EQ(inboxTile(), built.data()) << "a redraw that changes nothing keeps the panel";

    // A changed count is shown.
    QList<MailFolder> folders = state->mailboxView().folders();
    // Only INBOX gets a new unread count of 7; the other folders are kept as they were.
    for (MailFolder &folder : folders) {
        if (folder.path() == "INBOX")
            folder = folder.withUnreadCount(7);
    }
    state->mailboxView().setFolders(folders);
    state->redraw();
    settle();
    // Whether the tile is rebuilt here is not checked, only that the new count is drawn on it.
    ASSERT_NE(inboxTile(), nullptr);
    auto *badge = inboxTile()->findChild<QLabel *>("countBadge");
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), "7");
}

// A folder list taller than the window scrolls by itself: the lower
// entries and the mail status under it are shown whole at the window's foot.
TEST_F(MailWindowTest, ALongFolderListScrollsAboveTheSidebarsFoot)
{
    show(inboxOf(3));
    QList<MailFolder> folders = state->mailboxView().folders();
    // Six custom folders are added, making the list taller than the window.
    for (int i = 1; i <= 6; ++i)
        folders.append(MailFolder(QStringLiteral("Folder %1").arg(i), QStringLiteral("Folder %1").arg(i), QString(), true));
    // Two rebuilds before the event loop deletes what the first took out.
    state->mailboxView().setFolders(folders.mid(0, folders.size() - 1));
    state->redraw();
    state->mailboxView().setFolders(folders);
    state->redraw();
    settle();
    auto *sidebar = visible("sidebar");
    ASSERT_NE(sidebar, nullptr);
    int feet = 0;
    // Removed feet may still exist as children until the event loop deletes them, so only the
    // visible ones are counted; exactly one must show.
    for (QWidget *foot : sidebar->findChildren<QWidget *>("sidebarFoot"))
        feet += foot->isVisible() ? 1 : 0;
    EXPECT_EQ(feet, 1) << "the lower entries are shown once";
    auto *scroll = sidebar->findChild<QScrollArea *>("sidebarScroll");
    ASSERT_NE(scroll, nullptr);
    // A maximum of zero would mean the folders fit and there was nothing to scroll.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the folders fit: the case is not shown";
    screenshot("sidebar-long-folder-list");
    // The footer text and the about button must both lie wholly inside the sidebar's rect.
    for (const char *name : {"sidebarFooter", "aboutButton"}) {
        auto *shown = sidebar->findChild<QWidget *>(name);
        ASSERT_NE(shown, nullptr) << name;
        // The widget's rect in sidebar coordinates, from its top-left mapped into the sidebar and
        // its own size.
        const QRect drawn(shown->mapTo(sidebar, QPoint(0, 0)), shown->size());
        EXPECT_TRUE(sidebar->rect().contains(drawn)) << name << " is cut at the window's foot";
    }
}

// A folder click changes only the busy flag, the chosen folder and the mail
// status: the panel keeps its entries and shows the change on them.
TEST_F(MailWindowTest, AFolderChangeUpdatesTheSidebarInPlace)
{
    // A compose handler is set, so the compose button is expected to be enabled once the window is
    // idle.
    doors.compose = [](ui::ComposeRequest) {};
    show(inboxOf(3));
    const auto tile = [&](const QString &path) -> QPushButton * {
        for (QPushButton *t : view->findChildren<QPushButton *>("folderTile")) {
            if (t->isVisibleTo(view.get()) && t->property("path") == path)
                return t;
        }
        return nullptr;
    };
    const QPointer<QPushButton> inbox = tile("INBOX"), sent = tile("Sent");
    const QPointer<QPushButton> compose = visible<QPushButton>("composeButton");
    ASSERT_TRUE(inbox && sent && compose);
    EXPECT_TRUE(inbox->isChecked());
    EXPECT_FALSE(sent->isChecked());
    // The style of an unselected tile, kept to compare both tiles after the folder switch.
    const QString unselectedLook = sent->styleSheet();

    bool disabledWhileBusy = false;
    // The check runs inside a state->run task, so it sees the window while it is busy: tiles,
    // compose and backup entry must all be off.
    runTask(state->run([&]() -> QCoro::Task<void> {
        disabledWhileBusy = !inbox->isEnabled() && !sent->isEnabled() && !compose->isEnabled() &&
                            !visible<QPushButton>("backupEntry")->isEnabled();
        co_return;
    }));
    EXPECT_TRUE(disabledWhileBusy);
    // Once the task ends the controls are enabled again.
    EXPECT_TRUE(sent->isEnabled() && compose->isEnabled());

    runTask(window->chooseFolder("Sent"));
    settle();
    // The same widgets after chooseFolder show that the panel was updated in place rather than
    // rebuilt.
    ASSERT_EQ(tile("INBOX"), inbox.data()) << "the panel was rebuilt";
    ASSERT_EQ(tile("Sent"), sent.data());
    EXPECT_FALSE(inbox->isChecked());
    EXPECT_TRUE(sent->isChecked());
    // The checked state and the style follow the chosen folder: INBOX takes the unselected style
    // and Sent a different one.
    EXPECT_EQ(inbox->styleSheet(), unselectedLook);
    EXPECT_NE(sent->styleSheet(), unselectedLook);
    EXPECT_TRUE(sent->isEnabled());
    // The sidebar footer shows the mail status from the sync status after a fixed first line.
    EXPECT_EQ(labelText("sidebarFooter"), "IMAP mailbox\n" + state->workspaceSyncStatus().mailStatus());
    // A click on the folder already chosen must not leave it unchecked.
    sent->click();
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    settle();
    EXPECT_TRUE(sent->isChecked()) << "a click on the chosen folder leaves it drawn as chosen";

    // A changed folder list still rebuilds it.
    state->mailboxView().setFolders(state->mailboxView().folders().mid(0, 2));
    state->redraw();
    settle();
    ASSERT_NE(tile("Sent"), nullptr);
    EXPECT_NE(tile("Sent"), sent.data());
    EXPECT_TRUE(tile("Sent")->isChecked());
    EXPECT_FALSE(tile("INBOX")->isChecked());
}

// A folder shown from the offline copy is painted before the folder is
// remembered, a write that waits for the disk.
TEST_F(MailWindowTest, SavedRowsArePaintedBeforeTheFolderIsRemembered)
{
    // Sent gets two headers, so visiting it stores rows that can later be shown from the saved
    // copy.
    access->pages[{"a1", "Sent"}] = {header("Sent", 12), header("Sent", 11)};
    show(inboxOf(3));
    // Sent is visited and refreshed, then INBOX, so Sent has saved rows and the remembered folder
    // is INBOX before the switch that is watched.
    runTask(window->chooseFolder("Sent"));
    runTask(state->run([this] { return state->mailboxRefresh().refreshData(); }));
    runTask(window->chooseFolder("INBOX"));
    runTask(state->run([this] { return state->mailboxRefresh().refreshData(); }));
    const QString key = QStringLiteral("mail-ui:last-folder:a1");
    ASSERT_EQ(state->settingsStore().syncMeta(key), "INBOX");

    auto *list = view->listColumn().findChild<ui::MessageListView *>("messageList");
    ASSERT_NE(list, nullptr);
    std::optional<QString> rememberedAtPaint;
    // An event filter on the list viewport that calls onPaint for each paint event and returns
    // false, so painting goes on as usual.
    struct PaintWatch : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                onPaint();
            return false;
        }
    } watch;
    // On the first paint that shows saved Sent rows, records which folder the settings store
    // remembers at that moment.
    watch.onPaint = [&] {
        const auto &messages = state->mailboxView().messages();
        if (!rememberedAtPaint && state->mailboxView().showingSavedCopies() && !messages.isEmpty() &&
            messages.first().folder() == "Sent" && list->model()->rowCount() > 0)
            rememberedAtPaint = state->settingsStore().syncMeta(key).value_or(QString());
    };
    // The filter is only installed for the one switch to Sent, so earlier paints are not recorded.
    list->viewport()->installEventFilter(&watch);
    runTask(window->chooseFolder("Sent"));
    list->viewport()->removeEventFilter(&watch);
    ASSERT_TRUE(rememberedAtPaint.has_value()) << "the saved rows were not painted";
    // At the first paint the remembered folder is still INBOX; Sent is only stored after the rows
    // were painted.
    EXPECT_EQ(*rememberedAtPaint, "INBOX");
    EXPECT_EQ(state->settingsStore().syncMeta(key), "Sent");
}

TEST_F(MailWindowTest, ShortcutsActOnlyOnAFirstPressWithNothingAboveTheWorkspace)
{
    show(inboxOf(3));
    runTask(window->messageReader().openMessage(*loaded(1000)));
    // The open message's pending updates are waited out so none changes the state during the key
    // checks.
    ASSERT_TRUE(waitUntil([&] { return state->workspaceReading().pendingUpdates() == 0; }));
    // The shortcuts are used on the view directly, so handle() reports whether each key was taken.
    ui::WindowShortcuts shortcuts(*view);
    // The last argument marks this as an auto-repeated press, which handle() refuses; the message
    // stays open.
    const QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
    EXPECT_FALSE(shortcuts.handle(repeat));
    EXPECT_TRUE(state->workspaceReading().openedMessage());

    // A modal dialog over the window counts as something above the workspace, so Escape is not
    // handled there either.
    QDialog dialog(view.get());
    dialog.setModal(true);
    dialog.show();
    settle();
    const QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(shortcuts.handle(escape));
    EXPECT_TRUE(state->workspaceReading().openedMessage());
    dialog.hide();
    settle();

    // Ctrl+R is handled with a message open even with no composer yet.
    EXPECT_TRUE(shortcuts.handle(QKeyEvent(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier)));
    // Escape closes the open message, which ends the cases where these keys are taken.
    EXPECT_TRUE(shortcuts.handle(escape));
    EXPECT_FALSE(state->workspaceReading().openedMessage());
    // Nothing open: Escape and Ctrl+R go on to the focused control.
    EXPECT_FALSE(shortcuts.handle(escape));
    EXPECT_FALSE(shortcuts.handle(QKeyEvent(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier)));
}

// The 60 s mail refresh waits while the composer or a confirmation covers
// the workspace and runs at the next turn after they closed.
TEST_F(MailWindowTest, TheMailRefreshWaitsWhileAFrameCoversTheWorkspace)
{
    show(inboxOf(3));
    // show() starts one mail refresh run; the test waits for it to end so that the counts below
    // start from it.
    ASSERT_TRUE(waitUntil([&] { return mailRefreshRuns == 1 && !state->mailRefreshScheduler()->isRunning(); }));
    composer::test::FakeMail mail;
    composer::test::Questions questions;
    QtConfirmDialogs dialogs;
    // Advances the fake clock by `by`, waits until nothing is due and the window and scheduler are
    // idle, and reports whether a refresh ran in that time.
    const auto refreshesAfter = [&](std::chrono::milliseconds by) {
        const int before = mailRefreshRuns;
        clock.advance(by);
        EXPECT_TRUE(waitUntilSettled([&] {
            return clock.nothingDue() && !state->busy() && !state->mailRefreshScheduler()->isRunning();
        }));
        return mailRefreshRuns > before;
    };

    // The composer is opened over the view with the account's draft store, the settings store,
    // fake mail and questions, the fake clock and account a1.
    auto composing = composer::showComposer(
        view.get(), composer::ComposerInputs{local->drafts(), store(), mail, questions, clock, a1}, dialogs);
    settle();
    auto *frame = view->findChild<composer::ComposerFrame *>();
    ASSERT_NE(frame, nullptr);
    // Sixty seconds and then five more pass with the composer open and no refresh runs.
    EXPECT_FALSE(refreshesAfter(60s));
    EXPECT_FALSE(refreshesAfter(5s));
    frame->reject(); // nothing typed: the composer closes at once
    // The composer's task ends false after the rejection.
    EXPECT_FALSE(runTask(std::move(composing)));
    // One second after the composer closed the held refresh runs.
    EXPECT_TRUE(refreshesAfter(1s));

    // The confirmation is the real Qt dialog, found below as the active modal widget.
    auto asking = dialogs.confirm(ConfirmRequest{"Delete?", "Really?", "Cancel", "Delete"}, view.get());
    settle();
    auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(refreshesAfter(60s));
    box->reject();
    // A rejected confirmation gives no answer or false; value_or treats both as a refusal.
    EXPECT_FALSE(runTask(std::move(asking)).value_or(false));
    EXPECT_TRUE(refreshesAfter(1s));

    // A page pushed over the workspace holds it back the same way.
    view->pushPage(new QWidget);
    EXPECT_FALSE(refreshesAfter(60s));
    // Popping the page frees the workspace, and the next second brings the refresh.
    view->popPage();
    EXPECT_TRUE(refreshesAfter(1s));
}

// The drawer's account button opens the "Choose account" sheet along the
// bottom of the window; a tap on a row closes the drawer and switches.
TEST_F(MailWindowTest, TheDrawerAccountButtonOpensTheAccountPickerSheet)
{
    ClientAccount::Fields f = passwordAccount("a2").fields();
    // An address long enough that the row label must be cut short.
    f.email = QStringLiteral("a.very.long.mailbox.name.for.the.quarterly.planning.team.of.the.northern.regional.office.and.its.partners@subdivision.example.com");
    storeAccounts({a1, ClientAccount(f)});
    // At 420 by 760 the window is narrow, so the account button is reached through the drawer.
    show(inboxOf(3), 420, 760);
    auto *drawerButton = visible<QToolButton>("drawerButton");
    ASSERT_NE(drawerButton, nullptr);
    drawerButton->click();
    settle();
    auto *accountButton = visible<QPushButton>("accountButton");
    ASSERT_NE(accountButton, nullptr);
    // The account button has no menu attached; its click opens the sheet instead.
    EXPECT_TRUE(accountButton->menu() == nullptr);
    accountButton->click();
    settle();

    auto *sheet = qobject_cast<ui::AccountPickerSheet *>(QApplication::activeModalWidget());
    ASSERT_NE(sheet, nullptr);
    // With the sheet open the view is no longer the top-most part of the window.
    EXPECT_FALSE(view->isTopMost());
    EXPECT_EQ(sheet->findChild<QLabel *>("accountPickerTitle")->text(), "Choose account");
    // The sheet spans the whole width, stays within 82% of the height, and its bottom lines up
    // with the view's.
    EXPECT_EQ(sheet->width(), view->width());
    EXPECT_LE(sheet->height(), int(view->height() * 0.82));
    EXPECT_EQ(sheet->geometry().bottom(), view->geometry().bottom());
    const QList<QPushButton *> rows = sheet->findChildren<QPushButton *>("accountRow");
    ASSERT_EQ(rows.size(), 2);
    // Two rows have one divider between them, none after the last.
    EXPECT_EQ(sheet->findChildren<QFrame *>("accountRowDivider").size(), 1);
    for (QPushButton *row : rows) {
        // The current account is a1; only its row is checked, bold and shows the check mark.
        const bool current = row->property("accountId").toString() == "a1";
        auto *label = row->findChild<QLabel *>("accountRowLabel");
        EXPECT_EQ(row->isChecked(), current);
        EXPECT_EQ(label->font().bold(), current);
        EXPECT_EQ(row->findChild<QLabel *>("accountRowCheck")->isVisibleTo(row), current);
        // Each label wraps onto at most two lines, whatever the address length.
        EXPECT_LE(label->text().count(u'\n'), 1);
    }
    const QString longLabel = rows.at(1)->findChild<QLabel *>("accountRowLabel")->text();
    // The long address is cut and ends with the horizontal ellipsis character.
    EXPECT_TRUE(longLabel.endsWith(QChar(0x2026))) << longLabel.toStdString();
    saveScreenshot(*view, "account-picker-under");
    saveScreenshot(*sheet, "account-picker-sheet");

    // Choosing the second row switches to a2, closes the drawer and leaves no modal widget open.
    rows.at(1)->click();
    ASSERT_TRUE(waitUntil([&] { return state->workspaceAccounts().selected()->id() == "a2"; }));
    settle();
    EXPECT_EQ(visible("drawer"), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The three picture palettes draw their picture behind the window, under
// the body tinted with the page background: a stronger background lets
// more of the picture through. Palettes without a picture ignore it.
TEST_F(MailWindowTest, PicturePalettesDrawTheirPictureUnderTheTint)
{
    show({}, 1280, 800);
    // A spot of the reading pane's empty page, away from its placeholder.
    const QPoint spot(1200, 700);
    // Saves a theme and strength for account a1, redraws, and returns the colour at the spot in a
    // grab of the whole view.
    const auto colourAt = [&](const QString &theme, double strength) {
        saveAccountAppearance(store(), "a1", theme, strength);
        view->redraw();
        settle();
        return view->grab().toImage().pixelColor(spot);
    };
    // Sum of the absolute channel differences: (10, 20, 30) against (13, 18, 30) gives 3 + 2 + 0 =
    // 5.
    const auto distance = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    for (const char *theme : {"lakeside", "misty_pines", "coastal_morning"}) {
        SCOPED_TRACE(theme);
        // Strengths 0.15 and 1.0 must differ by more than 12 at the spot for each picture palette.
        const QColor faint = colourAt(theme, 0.15);
        const QColor strong = colourAt(theme, 1.0);
        saveScreenshot(*view, QStringLiteral("palette-%1").arg(QString::fromLatin1(theme)));
        EXPECT_GT(distance(faint, strong), 12) << faint.name().toStdString() << " " << strong.name().toStdString();
    }
    // A palette without a picture draws the same colour at both strengths.
    const QColor plainFaint = colourAt("ocean", 0.15);
    EXPECT_EQ(colourAt("ocean", 1.0), plainFaint);
}

TEST_F(MailWindowTest, DeleteInTheSearchBoxEditsTheTextAndDeletesNoMessage)
{
    show(inboxOf(3));
    runTask(window->messageReader().openMessage(*loaded(1000)));
    ASSERT_TRUE(waitUntil([&] { return state->workspaceReading().pendingUpdates() == 0; }));
    // Calls made while opening the message are cleared, so only calls the Delete key causes are
    // checked.
    messages->calls.clear();
    QApplication::setActiveWindow(view.get());
    QLineEdit &search = view->listColumn().searchBox();
    // Ctrl+F moves the focus to the search box.
    QKeyEvent find(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier);
    // Ctrl+F is sent to the message list, not to the search box, and must move the focus there.
    QApplication::sendEvent(view->listColumn().findChild<QWidget *>("messageList"), &find);
    settle();
    ASSERT_TRUE(search.hasFocus());
    search.setText("abc");
    // With the cursor at the start, Delete removes the first character: "abc" becomes "bc".
    search.setCursorPosition(0);
    QKeyEvent remove(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(&search, &remove);
    settle();
    EXPECT_EQ(search.text(), "bc");
    // The key stays in the text field: no message call is made.
    EXPECT_TRUE(messages->calls.isEmpty());

    // Outside a text field the key moves the open message to the Trash.
    search.clear();
    // Another message (uid 999) is opened so the second Delete acts on a message other than the
    // first.
    runTask(window->messageReader().openMessage(*loaded(999)));
    ASSERT_TRUE(waitUntil([&] { return state->workspaceReading().pendingUpdates() == 0; }));
    messages->calls.clear();
    view->listColumn().findChild<QWidget *>("messageList")->setFocus();
    // Sent to whatever has the focus, which is the message list after setFocus.
    QApplication::sendEvent(QApplication::focusWidget(), &remove);
    ASSERT_TRUE(waitUntil([&] { return !messages->calls.isEmpty() && !state->busy(); }));
    EXPECT_EQ(messages->calls, QStringList{"move imap:7:999 Trash"});
}

TEST_F(MailWindowTest, AttachmentRowsTellWhatCanBeSaved)
{
    // 10,485,760 bytes is exactly 10 × 1024 × 1024, and the next file is one byte over. here.txt
    // carries its bytes; logo.png is inline.
    const MailItem item = withBody(header("INBOX", 5), "Files").copyWith(
        {.attachments = QList{MailAttachment("fits.bin", 10'485'760), MailAttachment("over.bin", 10'485'761),
                              MailAttachment("here.txt", 4, {.bytes = QByteArray("data")}),
                              MailAttachment("logo.png", 10, {.isInline = true})}});
    show({item});
    state->workspaceReading().setOpenedMessage(item);
    state->redraw();
    settle();
    // The inline image is not listed, so three of the four attachments are counted and shown.
    EXPECT_EQ(labelText("attachmentsTitle"), "Attachments (3)");
    const QList<QWidget *> rows = view->findChildren<QWidget *>("attachmentRow");
    ASSERT_EQ(rows.size(), 3);
    const struct {
        QString state;
        QString tip;
        bool enabled;
    } expected[] = {
        {"Tap to download when online", "Save \u2068fits.bin\u2069", true},
        {"Over the current 10 MB attachment limit", "Save \u2068over.bin\u2069", false},
        {"4 bytes", "Save \u2068here.txt\u2069", true},
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i]->findChild<QLabel *>("attachmentState")->text(), expected[i].state);
        auto *save = rows[i]->findChild<QToolButton *>("saveAttachmentButton");
        // The file name in the tool tip is wrapped in Unicode isolation marks.
        EXPECT_EQ(save->toolTip(), expected[i].tip);
        EXPECT_EQ(save->isEnabled(), expected[i].enabled);
    }
}

// Hostile headers lay out in bounded time and are shown as text, never as
// markup.
TEST_F(MailWindowTest, HugeAndHostileHeadersLayOutQuicklyAsPlainText)
{
    MailItem::Fields f = header("INBOX", 5).fields();
    // Markup followed by a million characters, so both the plain-text display and the layout time
    // are tested.
    f.subject = QStringLiteral("<img src=\"http://tracker.example/x.png\"><b>Hi</b>") + QString(1'000'000, u'W');
    f.from = QStringLiteral("<a href=\"javascript:alert(1)\">Evil</a>");
    // Five thousand recipients, enough to make the header line long.
    for (int i = 0; i < 5000; ++i)
        f.toAddresses.append(QStringLiteral("person%1@example.com").arg(i));
    // A null date, which the reader should show as empty text.
    f.date = QDateTime();
    f.body = QStringLiteral("Body");
    f.bodyLoaded = true;
    const MailItem hostile(f);
    // How fast this lays out is measured by bench/mail_window_bench.
    show({hostile});
    state->workspaceReading().setOpenedMessage(hostile);
    state->redraw();
    settle();
    // Grabbing the view makes it lay out and paint all of the header.
    view->grab();
    for (QLabel *label : view->findChildren<QLabel *>()) {
        // Any label whose text contains markup must be set to plain text, so the markup is shown
        // as written.
        if (label->text().contains("<img") || label->text().contains("javascript"))
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
    EXPECT_EQ(labelText("readerDate"), "");
    // Nothing was handed to the opener: no link in the headers was followed.
    EXPECT_TRUE(opener.opened.isEmpty());
}

// The toolbar replaces the filter row while selecting; what it offers
// follows the folders and the selection as drawn.
TEST_F(MailWindowTest, TheSelectionToolbarOffersWhatTheFoldersAndSelectionAllow)
{
    show(inboxOf(3));
    // Selecting one message starts selection mode, which replaces the filter chips with the
    // toolbar.
    window->messageListState().toggleSelection(*loaded(1000));
    settle();
    EXPECT_EQ(visible("chipAll"), nullptr);
    EXPECT_EQ(labelText("selectedCount"), "1 selected");
    const auto label = [&](const QString &name) {
        auto *button = visible<QToolButton>(name);
        return button ? button->text() : QStringLiteral("<none>");
    };
    EXPECT_EQ(label("selectionArchive"), "Archive");
    EXPECT_EQ(label("selectionTrash"), "Trash");
    EXPECT_EQ(label("selectionRead"), "Read");
    // The account has no junk folder, so there is no spam button.
    EXPECT_EQ(label("selectionSpam"), "<none>") << "no junk folder";
    EXPECT_EQ(visible<QToolButton>("selectionMore")->toolTip(), "Selected message actions");

    QMenu &menu = view->listColumn().selectionToolbar().menu();
    QStringList values;
    // The menu's entries are compared by object name, separators skipped.
    for (QAction *entry : menu.actions()) {
        if (!entry->isSeparator())
            values.append(entry->objectName());
    }
    EXPECT_EQ(values, QStringList({"selectAll", "archive", "trash", "read", "star", "unstar", "move"}));
    // Select all takes in every loaded message, here three.
    menu.findChild<QAction *>("selectAll")->trigger();
    settle();
    EXPECT_EQ(labelText("selectedCount"), "3 selected");

    visible<QToolButton>("selectionArchive")->click();
    ASSERT_TRUE(waitUntil([&] { return !state->busy() && !state->mailboxView().selectionMode(); }));
    // Archive moves all three selected messages in one call, in list order, and ends selection
    // mode.
    EXPECT_EQ(messages->calls, QStringList{"moveMany imap:7:1000,imap:7:999,imap:7:998 Archive"});
    settle();
    // With selection over, the filter chips come back.
    EXPECT_NE(visible("chipAll"), nullptr);
}


// The sidebar's entries read as what they are at its default width: the
// connect button, enabled, draws its label in the navigation's text colour
// on the navigation background (not on the toolkit's light fill), and both
// lines of the backup entry are shown whole.
TEST_F(MailWindowTest, SidebarEntriesAreDrawnWholeAndEnabledAsTheyAre)
{
    show(inboxOf(3));
    auto *backup = visible<QPushButton>("backupEntry");
    ASSERT_NE(backup, nullptr);
    for (const char *name : {"backupTitle", "backupSubtitle"}) {
        auto *label = backup->findChild<QLabel *>(name);
        ASSERT_NE(label, nullptr) << name;
        EXPECT_TRUE(label->isVisible()) << name;
        // A height for the label's width no greater than its actual height means its text is not
        // cut.
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << name << " is cut";
        EXPECT_TRUE(backup->rect().contains(label->geometry())) << name << " leaves its entry";
    }
    EXPECT_EQ(backup->findChild<QLabel *>("backupTitle")->text(), "Back up or import accounts");

    // With no stored accounts, the rebuilt window has no selected account and shows the connect
    // button.
    storeAccounts({});
    view.reset();
    state.reset();
    // An add-account handler is set so the connect button has an action.
    doors.addAccount = [] {};
    show({});
    ASSERT_FALSE(state->workspaceAccounts().selected());
    auto *connectButton = visible<QPushButton>("connectAccountButton");
    ASSERT_NE(connectButton, nullptr);
    ASSERT_TRUE(connectButton->isEnabled());
    const AppPalette &palette = appPalette(QStringLiteral("veltrano"));
    // Grabbed from the window: the button draws over the sidebar's fill.
    const QImage drawn =
        view->grab(QRect(connectButton->mapTo(view.get(), QPoint(0, 0)), connectButton->size())).toImage();
    // True when any pixel lies within `tolerance` of `wanted` on each of the three channels.
    const auto near = [&](const QColor &wanted, int tolerance) {
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                if (std::abs(c.red() - wanted.red()) <= tolerance && std::abs(c.green() - wanted.green()) <= tolerance &&
                    std::abs(c.blue() - wanted.blue()) <= tolerance)
                    return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(near(palette.navigationText, 12)) << "the label is not drawn in the navigation text colour";
    // A pixel 3 pixels below the top, across the middle, must be the navigation colour, not a
    // light fill.
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, 3), palette.navigation) << "the button is filled";
}

// Each folder's list starts at its top, whatever the list before showed.
TEST_F(MailWindowTest, AnotherFoldersListStartsAtTheTop)
{
    // Sixty Sent headers, uids 60 down to 1, so the Sent list also scrolls.
    access->pages[{"a1", "Sent"}] = [] {
        QList<MailItem> items;
        for (qint64 uid = 60; uid > 0; --uid)
            items.append(header("Sent", uid));
        return items;
    }();
    // At a height of 600 the fifty inbox rows are enough to scroll.
    show(inboxOf(50), 1280, 600);
    auto *list = view->listColumn().findChild<ui::MessageListView *>("messageList");
    ASSERT_NE(list, nullptr);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    ASSERT_GT(list->verticalScrollBar()->value(), 0);
    runTask(window->chooseFolder("Sent"));
    // The switch is followed by a refresh, which loads the sixty Sent messages.
    runTask(state->run([this] { return state->mailboxRefresh().refreshData(); }));
    ASSERT_EQ(state->mailboxView().messages().size(), 60);
    settle();
    EXPECT_EQ(labelText("folderTitle"), "Sent");
    // The list starts at its top even though it was scrolled to the bottom before the switch.
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
}

// Up and Down in the list open the message below or above the open one;
// Escape empties the search box once nothing else takes it.
TEST_F(MailWindowTest, ArrowKeysStepThroughTheListAndEscapeEmptiesTheSearch)
{
    show(inboxOf(3));
    QApplication::setActiveWindow(view.get());
    auto *list = view->listColumn().findChild<ui::MessageListView *>("messageList");
    ASSERT_NE(list, nullptr);
    list->setFocus();
    // Sends a key straight to `to`, waits for the window to leave busy and then settles.
    const auto press = [&](QWidget *to, Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(to, &event);
        waitUntil([&] { return !state->busy(); });
        settle();
    };
    // The open message's uid, or -1 when none is open.
    const auto openUid = [&]() -> qint64 {
        return state->workspaceReading().openedMessage() ? state->workspaceReading().openedMessage()->uid() : -1;
    };
    const struct {
        Qt::Key key;
        qint64 opened;
    } steps[] = {{Qt::Key_Down, 1000}, {Qt::Key_Down, 999}, {Qt::Key_Down, 998},
                 {Qt::Key_Down, 998},  {Qt::Key_Up, 999},   {Qt::Key_Up, 1000}, {Qt::Key_Up, 1000}};
    for (const auto &step : steps) {
        press(list, step.key);
        EXPECT_EQ(openUid(), step.opened) << (step.key == Qt::Key_Down ? "down" : "up");
    }

    QLineEdit &search = view->listColumn().searchBox();
    search.setFocus();
    search.setText("Message");
    // An open message takes Escape first, then the search box.
    press(&search, Qt::Key_Escape);
    EXPECT_FALSE(state->workspaceReading().openedMessage());
    // The first Escape closes the message and leaves the search text as it was.
    EXPECT_EQ(search.text(), "Message");
    press(&search, Qt::Key_Escape);
    // With nothing open, the next Escape empties the search box.
    EXPECT_EQ(search.text(), "");
}

// A tap on the status line opens the provider-draft conflict review whenever
// the selected account has a conflicting draft, whatever the line reads (a
// synchronisation that will retry, say); without one a tap opens nothing.
TEST_F(MailWindowTest, ATapOnTheStatusLineReviewsConflictsWhateverItReads)
{
    QSet<QString> conflicts;
    bool settingsFail = false;
    // The settings pass fails with a sign-in rejection while settingsFail is set, and pairs
    // otherwise; the flag is read at each run.
    syncPasses.settings = [&](QList<ClientAccount>) -> QCoro::Task<SettingsSyncSummary> {
        if (settingsFail)
            throw MailSignInRejected();
        co_return SettingsSyncSummary{.paired = true};
    };
    // The provider-draft pass reports the current conflict set, both its size and the ids.
    syncPasses.providerDrafts = [&](ClientAccount, FlowContext) -> QCoro::Task<ProviderDraftPassOutcome> {
        co_return ProviderDraftPassOutcome{.conflicts = int(conflicts.size()), .conflictingDraftIds = conflicts};
    };
    // open() is used in place of show(), so the doors can be replaced before the window is shown.
    open(inboxOf(3));
    QList<QSet<QString>> reviewed;
    auto *workspaceDoors = new WorkspaceDoors(
        *state, WorkspaceScreens{
                    .providerConflicts = [this](const QString &accountId) {
                        return state->workspaceSyncStatus().providerConflicts().value(accountId);
                    },
                    .conflictReview = [&](ClientAccount account, QSet<QString> ids) -> QCoro::Task<void> {
                        EXPECT_EQ(account.id(), "a1");
                        reviewed.append(ids);
                        co_return;
                    },
                });
    doors = workspaceDoors->windowDoors();
    showWindow();

    struct Case {
        const char *name;
        QSet<QString> conflicts;
        bool settingsFail;
        QString syncStatus;
        bool opens;
    };
    // Conflicts open the review whether the sync succeeded or will retry; without conflicts the
    // tap does nothing, whatever the line shows.
    const Case cases[] = {
        {"a conflict to review", {"d1"}, false, "Draft sync: tap to review 1 conflict", true},
        {"a conflict while sync retries", {"d1", "d2"}, true, "Draft and settings sync will retry automatically", true},
        {"no conflict", {}, false, "Drafts and settings synced", false},
        {"no conflict while sync retries", {}, true, "Draft and settings sync will retry automatically", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        conflicts = c.conflicts;
        settingsFail = c.settingsFail;
        // The job, and its report as the synchronisation scheduler gives it.
        std::exception_ptr failure;
        // The job is run by hand and any exception kept, so a failing settings pass can be
        // reported as a retry.
        try {
            runTask(state->syncJob().run());
        } catch (...) {
            failure = std::current_exception();
        }
        // A failure is reported as retrying and a success as idle, with the exception passed
        // along.
        state->workspaceSyncStatus().reportSynchronisation(
            failure ? AutomaticSyncState::retrying : AutomaticSyncState::idle, true, failure);
        settle();
        // The line as the scheduler leaves it while it retries a failed
        // settings pass.
        if (c.settingsFail)
            state->workspaceSyncStatus().showSyncFailed(failure);
        auto *line = visible<QLabel>("statusLine");
        ASSERT_NE(line, nullptr);
        // Only the end of the line is compared, as it may begin with other status text.
        EXPECT_TRUE(waitUntil([&] { return line->text().endsWith(c.syncStatus); })) << line->text().toStdString();
        if (c.settingsFail && c.opens)
            screenshot("status-line-retrying-with-conflicts");

        // The count before the tap tells a new review from the ones of earlier cases.
        const qsizetype before = reviewed.size();
        QTest::mouseClick(line, Qt::LeftButton);
        if (c.opens) {
            ASSERT_TRUE(waitUntil([&] { return reviewed.size() == before + 1; }));
            EXPECT_EQ(reviewed.back(), c.conflicts);
            // The review runs as a modal flow; the next case starts only once it has closed.
            EXPECT_TRUE(waitUntil([&] { return !state->modalFlowOpen(); }));
        } else {
            settle();
            EXPECT_EQ(reviewed.size(), before);
        }
    }
}

} // namespace
} // namespace veltrano::test
