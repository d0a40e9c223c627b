/*
 * Tests the screen shown when local storage cannot be opened. A LocalStorageFailure made of an
 * optional folder, an unlock flag and a damage flag picks the heading and explanation and decides
 * whether Reset is offered. Reset asks for confirmation, archives the folder and then requests
 * start-up again, while Retry requests start-up directly. The fixture's restart and archive
 * actions record their calls, and the archive waits on a gate, so tests can observe the busy state
 * before letting it succeed or fail. Dialog answers are scripted, including one delivered after
 * the screen is deleted.
 */
#include "core/errors.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/test_gate.h"
#include "ui/local_storage_failure_screen.h"
#include "support/scripted_confirm_dialogs.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace veltrano::test {
namespace {

// The folder given to every failure that has one; the archive action records it in archived.
const QString folder = QStringLiteral("/data/Veltrano");

// The screen in a window of its own, with actions that count their calls.
// The archive waits until the test lets it finish, with success or failure.
class FailureScreenTest : public ::testing::Test {
protected:
    // Each call builds a new window and screen. Replacing the unique_ptr destroys the previous
    // window and its child screen, and the QPointer then tracks the new screen.
    LocalStorageFailureScreen &show(LocalStorageFailure failure)
    {
        // The first action counts restarts. The second records the folder and suspends until
        // finishArchive opens the gate, then either throws a StateError or returns a path inside
        // the folder.
        LocalStorageFailureModel::Actions actions{
            [this]() -> QCoro::Task<void> {
                ++restarts;
                co_return;
            },
            [this](QString directory) -> QCoro::Task<QString> {
                archived << directory;
                auto released = archiveGate.pass();
                co_await released;
                if (archiveFails)
                    throw StateError(QStringLiteral("No protected local data needs recovery."));
                co_return directory + QStringLiteral("/local-data-recovery/1");
            },
        };
        window = std::make_unique<QWidget>();
        window->resize(640, 480);
        // The screen is a child of the window, so deleting the window deletes the screen and the
        // QPointer becomes null.
        screen = new LocalStorageFailureScreen(std::move(failure), dialogs, std::move(actions), window.get());
        screen->resize(window->size());
        window->show();
        return *screen;
    }

    void finishArchive(bool failing)
    {
        // The flag must be set before the gate opens, because the resumed archive action reads it
        // right after its await.
        archiveFails = failing;
        archiveGate.open();
    }

    // Widgets are found by object name, so the screen must keep these names for the tests to reach
    // them.
    template <typename W> W *child(const char *name) { return screen->findChild<W *>(QLatin1String(name)); }
    QString text(const char *name) { return child<QLabel>(name)->text(); }
    // isVisibleTo(screen) judges visibility relative to the screen rather than to the desktop.
    bool shown(const char *name) { return child<QWidget>(name)->isVisibleTo(screen); }
    void click(const char *name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }

    ScriptedConfirmDialogs dialogs;
    std::unique_ptr<QWidget> window;
    QPointer<LocalStorageFailureScreen> screen;
    int restarts = 0;
    QStringList archived;
    TestGate archiveGate;
    bool archiveFails = false;
};

TEST_F(FailureScreenTest, TheFlagsChooseTheTextsAndResetNeedsAFlagAndAFolder)
{
    const QString unlock = QStringLiteral("Veltrano cannot unlock its local copy");
    const QString damaged = QStringLiteral("Veltrano found damaged local storage");
    const QString other = QStringLiteral("Veltrano could not open local storage");
    const QString unlockText = QStringLiteral(
        "Existing drafts and settings have not been replaced. Mail on your provider is unaffected. You can retry, or "
        "archive the unreadable local copy and reconnect from saved account details that are still available.");
    const QString damagedText = QStringLiteral(
        "Mail on your provider is unaffected. Veltrano can archive the damaged local files and rebuild its local "
        "copy. Any local-only work that never reached the provider may need to be recovered from the archive.");
    const QString otherText =
        QStringLiteral("Existing drafts have not been replaced. Close other Veltrano windows and retry.");
    // Each failure is folder, unlock flag, damage flag. Reset appears only when a folder is known
    // and one of the flags is set; Retry is always shown.
    const struct {
        LocalStorageFailure failure;
        QString heading;
        QString explanation;
        bool reset;
    } cases[] = {
        {{folder, true, false}, unlock, unlockText, true},
        {{folder, false, true}, damaged, damagedText, true},
        {{folder, false, false}, other, otherText, false},
        {{std::nullopt, true, false}, unlock, unlockText, false},
        {{std::nullopt, false, true}, damaged, damagedText, false},
        {{std::nullopt, false, false}, other, otherText, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.heading.toStdString() + (c.failure.directory ? " with folder" : " without folder"));
        show(c.failure);
        EXPECT_EQ(text("failureHeading"), c.heading);
        EXPECT_EQ(text("failureExplanation"), c.explanation);
        EXPECT_TRUE(shown("retryButton"));
        EXPECT_EQ(shown("resetButton"), c.reset);
        EXPECT_FALSE(shown("busyIndicator"));
        EXPECT_FALSE(shown("resetFailureText"));
    }
    show({folder, false, true});
    // Once laid out, the content fits without scrolling.
    EXPECT_TRUE(waitUntil([&] { return !screen->findChild<QScrollArea *>()->verticalScrollBar()->isVisible(); }));
    // The grab is saved under the build directory, and the test asserts nothing about it.
    window->grab().save(QStringLiteral(VELTRANO_BINARY_DIR) + QStringLiteral("/local-storage-failure-screen.png"));
}

TEST_F(FailureScreenTest, ResetAsksFirstAndOnlyArchiveAndResetGoesOn)
{
    show({folder, false, true});
    // Both a refusal and a dismissed dialog leave things as they were: nothing archived, not busy,
    // and Reset still enabled.
    for (const std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
        dialogs.answer(answer);
        runTask(screen->model().reset(screen));
        EXPECT_TRUE(archived.isEmpty());
        EXPECT_FALSE(screen->model().busy());
        EXPECT_TRUE(child<QPushButton>("resetButton")->isEnabled());
    }
    ASSERT_EQ(dialogs.asked().size(), 2);
    EXPECT_EQ(dialogs.asked().first(),
              (ConfirmRequest{QStringLiteral("Reset local copy?"),
                              QStringLiteral("Veltrano will archive the unreadable encrypted drafts and settings on "
                                             "this device, then start a fresh local copy. Mail on your provider is "
                                             "unchanged. Any local-only draft that never uploaded will not appear in "
                                             "the fresh copy."),
                              QStringLiteral("Cancel"), QStringLiteral("Archive and reset")}));

    // Confirmed: busy while archiving (Retry ignored), then start-up again.
    dialogs.answer(true);
    // This reset goes through the button click. The archive then blocks on the gate, which keeps
    // the screen busy with both buttons disabled.
    click("resetButton");
    ASSERT_TRUE(waitUntil([&] { return !archived.isEmpty(); }));
    EXPECT_EQ(archived, QStringList{folder});
    EXPECT_TRUE(shown("busyIndicator"));
    EXPECT_FALSE(child<QPushButton>("retryButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("resetButton")->isEnabled());
    // Retry while an archive is running is ignored, so no restart is counted until the archive
    // finishes.
    screen->model().retry();
    EXPECT_EQ(restarts, 0);
    finishArchive(false);
    // A successful archive leads to exactly one restart and shows no failure text.
    ASSERT_TRUE(waitUntil([&] { return restarts == 1; }));
    EXPECT_EQ(archived.size(), 1);
    EXPECT_FALSE(shown("resetFailureText"));
}

TEST_F(FailureScreenTest, AFailedResetSaysSoAndTheScreenCanBeUsedAgain)
{
    show({folder, true, false});
    dialogs.answer(true);
    click("resetButton");
    ASSERT_TRUE(waitUntil([&] { return !archived.isEmpty(); }));
    // A failing archive shows the failure text, does not restart, and clears the busy state so the
    // buttons work again.
    finishArchive(true);
    ASSERT_TRUE(waitUntil([&] { return shown("resetFailureText"); }));
    EXPECT_EQ(text("resetFailureText"),
              QStringLiteral("The local copy could not be reset. Its encrypted files were not intentionally deleted. "
                             "Close Veltrano on other windows and try again."));
    EXPECT_EQ(restarts, 0);
    EXPECT_FALSE(shown("busyIndicator"));
    EXPECT_TRUE(child<QPushButton>("retryButton")->isEnabled());

    // A second reset clears the text while it runs.
    dialogs.answer(true);
    click("resetButton");
    ASSERT_TRUE(waitUntil([&] { return archived.size() == 2; }));
    // The old failure text is hidden as soon as the second reset starts, before its archive
    // finishes.
    EXPECT_FALSE(shown("resetFailureText"));
    finishArchive(false);
    EXPECT_TRUE(waitUntil([&] { return restarts == 1; }));
}

TEST_F(FailureScreenTest, RetryRunsStartUpOnceAndStaysBusy)
{
    show({std::nullopt, false, false});
    // The restart action returns at once, yet the model stays busy, so the second click does not
    // add a restart.
    click("retryButton");
    click("retryButton");
    ASSERT_TRUE(waitUntil([&] { return restarts == 1; }));
    EXPECT_TRUE(screen->model().busy());
    EXPECT_TRUE(shown("busyIndicator"));
    // Without a folder a reset is ignored outright, dialog and all.
    runTask(screen->model().reset(screen));
    EXPECT_TRUE(dialogs.asked().isEmpty());
}

TEST_F(FailureScreenTest, AnAnswerThatArrivesAfterTheScreenIsGoneDoesNothing)
{
    show({folder, false, true});
    // No answer is scripted yet, so the click leaves the confirmation waiting.
    click("resetButton");
    ASSERT_TRUE(waitUntil([&] { return dialogs.waiting(); }));
    // The screen is deleted while its question is still open; the late answer must then reach
    // neither the archive nor the restart action.
    delete screen.data();
    dialogs.answer(true);
    // Waiting until the answer has been delivered makes sure the checks below run after it
    // arrived.
    ASSERT_TRUE(waitUntil([&] { return dialogs.delivered() == 1; }));
    EXPECT_TRUE(archived.isEmpty());
    EXPECT_EQ(restarts, 0);
}

} // namespace
} // namespace veltrano::test
