/*
 * Runs Startup end to end in a real widget window. Covered are the first run, which creates the
 * local stores and a key in secure storage, and later runs, which reopen them. Also covered are
 * the failure screens for a cleared key, damaged settings, a folder that cannot be created and a
 * folder locked by another process, along with reset and retry from those screens. The fixture
 * rebuilds the window and TestHost on every start() but keeps secureStore and the temporary
 * directory, so successive start() calls behave like successive launches. Helpers read whatever
 * root widget the shell shows and find buttons by object name.
 */
#include "core/encoding.h"
#include "data/local/local_cipher.h"
#include "data/local/local_data.h"
#include "diagnostics/diagnostic_log.h"
#include "main/startup.h"
#include "platform/fixed_app_paths.h"
#include "support/memory_secure_store.h"
#include "platform/notice_registry.h"
#include "support/async_test.h"
#include "support/child_process.h"
#include "support/folder_snapshot.h"
#include "support/qt_printers.h"
#include "support/test_host.h"
#include "ui/local_storage_failure_screen.h"
#include "ui/mail_workspace.h"
#include "support/scripted_confirm_dialogs.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace veltrano::test {
namespace {

// Screenshots of the workspace and of the failure screen are saved here.
const QString binaryDir = QStringLiteral(VELTRANO_BINARY_DIR);

// One window of the application over a data folder in a temporary
// directory: start() makes a new window and runs start-up in it, as a new
// process of the application would (secure storage outlives windows).
class StartupTest : public ::testing::Test {
protected:
    // This folder does not exist until start-up creates it, and its parent "support" is what the
    // blocker test replaces with a file.
    QString folder() const { return _dir.filePath(QStringLiteral("support/Veltrano")); }
    // canonicalPath is empty for a folder that does not exist, so slot() only names the real key
    // slot after a start has created the folder.
    QString slot() const { return LocalData::keySlot(QDir(folder()).canonicalPath()); }

    void start()
    {
        // The previous window and host go first, so each start() begins like a new process.
        closeWindow();
        window = std::make_unique<QWidget>();
        window->resize(1280, 800);
        host = std::make_unique<TestHost>(window.get(), &secureStore);
        startup = new Startup(*host, {&paths, &dialogs});
        window->show();
        runTask(startup->run());
    }

    void closeWindow()
    {
        // The window goes before the host, because the application's widgets were handed the host.
        window.reset();
        host.reset();
    }

    void TearDown() override
    {
        closeWindow();
        // The workspace's unawaited tasks (account loading, its schedulers'
        // disposal) end on the event loop once it is gone.
        EXPECT_TRUE(drainPostedEvents());
    }

    QWidget *root() const { return startup->shell().root(); }
    MailWorkspace *workspace() const { return qobject_cast<MailWorkspace *>(root()); }
    LocalStorageFailureScreen *failureScreen() const { return qobject_cast<LocalStorageFailureScreen *>(root()); }
    // Only valid on a failure screen, since findChild returns null otherwise; callers assert
    // failureScreen() first.
    QString heading() const { return root()->findChild<QLabel *>(QStringLiteral("failureHeading"))->text(); }
    bool offersReset() const
    {
        // isVisibleTo(root()) answers from the button's own state, whether or not the window is on
        // screen yet.
        return root()->findChild<QPushButton *>(QStringLiteral("resetButton"))->isVisibleTo(root());
    }
    void click(const char *button)
    {
        QTest::mouseClick(root()->findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
    }
    // Roots the container holds (a replaced one is hidden, then deleted).
    int shownRoots() const
    {
        int shown = 0;
        // A replaced root is hidden before it is deleted, so a count of 1 means the swap is
        // complete.
        for (QWidget *child : window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            shown += child->isVisibleTo(window.get());
        return shown;
    }

    QTemporaryDir _dir;
    MemorySecureStore secureStore;
    FixedAppPaths paths{folder()};
    ScriptedConfirmDialogs dialogs;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<TestHost> host;
    Startup *startup = nullptr;
};

TEST_F(StartupTest, FirstStartCreatesTheStoresAndTheNextStartOpensThemWithTheSameKey)
{
    start();
    ASSERT_NE(workspace(), nullptr);
    EXPECT_EQ(root()->windowTitle(), QStringLiteral("Veltrano"));
    EXPECT_EQ(root()->font().family(), QStringLiteral("Inter"));
    EXPECT_EQ(QLocale().name(), QStringLiteral("en_US"));
    // The host gives no notification service: the built-in one fails, which
    // start-up ignores; no runner handles the window-status channel.
    EXPECT_FALSE(workspace()->unreadIndicator().setUnreadCount(2));
    // A marker that must still be set after the restart below.
    workspace()->settings().setSyncMeta(QStringLiteral("autoSync"), QStringLiteral("false"));
    const QString key = secureStore.rawSlots().value(slot());
    // The key is stored base64-encoded and decodes to 32 bytes.
    ASSERT_EQ(encoding::base64Decode(QStringView(key)).size(), 32);
    window->grab().save(binaryDir + QStringLiteral("/startup-workspace.png"));

    start();
    ASSERT_NE(workspace(), nullptr);
    EXPECT_EQ(workspace()->settings().syncMeta(QStringLiteral("autoSync")), QStringLiteral("false"));
    // The second start reuses the key rather than making a new one.
    EXPECT_EQ(secureStore.rawSlots().value(slot()), key);
    EXPECT_TRUE(DiagnosticLog::logFilePath().startsWith(folder() + QLatin1Char('/')))
        << DiagnosticLog::logFilePath().toStdString();
}

TEST_F(StartupTest, TheSidebarOpensTheAccountSetupAndTheAboutPage)
{
    start();
    ASSERT_NE(workspace(), nullptr);
    auto *connect = root()->findChild<QPushButton *>(QStringLiteral("connectAccountButton"));
    ASSERT_TRUE(waitUntil([&] {
        connect = root()->findChild<QPushButton *>(QStringLiteral("connectAccountButton"));
        return connect && connect->isEnabled();
    }));
    QTest::mouseClick(connect, Qt::LeftButton);
    QWidget *setup = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        setup = window->findChild<QWidget *>(QStringLiteral("accountSetupFrame"));
        return setup && setup->isVisible();
    }));
    QTest::mouseClick(setup->findChild<QPushButton *>(QStringLiteral("account-cancel")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !window->findChild<QWidget *>(QStringLiteral("accountSetupFrame")); }));
    EXPECT_TRUE(workspace()->state().workspaceAccounts().list().isEmpty());

    QWidget *about = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        auto *button = root()->findChild<QAbstractButton *>(QStringLiteral("aboutButton"));
        return button && button->isEnabled();
    }));
    QTest::mouseClick(root()->findChild<QAbstractButton *>(QStringLiteral("aboutButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        about = root()->findChild<QWidget *>(QStringLiteral("about"));
        return about && about->isVisible();
    }));
    QTest::mouseClick(about->findChild<QAbstractButton *>(QStringLiteral("aboutPageBack")), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !root()->findChild<QWidget *>(QStringLiteral("about")); }));
}

TEST_F(StartupTest, StartUpRegistersTheFontAndItsNotice)
{
    start();
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Inter")));
    // A second start must not register the notice again, so exactly one matching notice is
    // expected.
    start();
    int inter = 0;
    for (const Notice &notice : NoticeRegistry::notices()) {
        if (notice.packages != QStringList{QStringLiteral("Inter")})
            continue;
        ++inter;
        EXPECT_TRUE(notice.text.contains(QStringLiteral("SIL Open Font License"))) << notice.text.toStdString();
        EXPECT_TRUE(notice.text.contains(QStringLiteral("Copyright 2016-2022 The Inter Project Authors")));
        EXPECT_TRUE(notice.text.contains(QStringLiteral("PERMISSION & CONDITIONS")));
    }
    EXPECT_EQ(inter, 1);
}

TEST_F(StartupTest, ClearedSecureStorageShowsTheUnlockScreenAndChangesNoFile)
{
    start();
    closeWindow();
    // Emptying every slot removes the folder's key while leaving its files in place.
    secureStore.rawSlots().clear();
    // The snapshot lets the test prove that the unlock screen leaves every file unchanged.
    const QMap<QString, QByteArray> before = folderSnapshot(folder());

    start();
    ASSERT_NE(failureScreen(), nullptr);
    EXPECT_EQ(heading(), QStringLiteral("Veltrano cannot unlock its local copy"));
    EXPECT_TRUE(offersReset());
    EXPECT_EQ(root()->windowTitle(), QString());
    EXPECT_EQ(folderSnapshot(folder()), before);
    // The unlock screen also writes no new key.
    EXPECT_TRUE(secureStore.rawSlots().isEmpty());
}

TEST_F(StartupTest, DamagedSettingsResetArchivesTheCopyAndStartsFresh)
{
    start();
    // A saved draft that must survive in the archive after the reset.
    runTask(workspace()->drafts().save(
        Draft(QStringLiteral("d1"), std::nullopt, 0, QDateTime::currentDateTimeUtc(), {.subject = "unsent"})));
    closeWindow();
    // Read while the folder exists, so the slot name resolves.
    const QString liveSlot = slot();
    const QString oldKey = secureStore.rawSlots().value(liveSlot);
    // Overwriting the settings database with plain text is what makes start-up report damage.
    QFile settings(QDir(folder()).filePath(QStringLiteral("client-data.db")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write("This is a note, not a database.\n");
    settings.close();

    start();
    ASSERT_NE(failureScreen(), nullptr);
    EXPECT_EQ(heading(), QStringLiteral("Veltrano found damaged local storage"));
    ASSERT_TRUE(offersReset());
    // Waits for the layout to settle before the screenshot.
    ASSERT_TRUE(waitUntil([&] { return !root()->findChild<QScrollArea *>()->verticalScrollBar()->isVisible(); }));
    window->grab().save(binaryDir + QStringLiteral("/startup-failure-screen.png"));

    // The confirm dialog is scripted to say yes before the reset click asks.
    dialogs.answer(true);
    click("resetButton");
    ASSERT_TRUE(waitUntil([&] { return workspace() != nullptr; }));
    EXPECT_EQ(dialogs.asked().size(), 1);
    ASSERT_TRUE(waitUntil([&] { return shownRoots() == 1; }));
    EXPECT_TRUE(runTask(workspace()->drafts().listDrafts()).isEmpty());

    const QDir recovery(QDir(folder()).filePath(QStringLiteral("local-data-recovery")));
    const QStringList archives = recovery.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(archives.size(), 1);
    EXPECT_EQ(archives.first().size(), 17);
    // The archive's key slot is derived from the live slot and the archive name, and it holds the
    // old key; the live slot gets a new one.
    const QString archiveSlot = LocalData::archiveKeySlot(liveSlot, archives.first());
    EXPECT_EQ(secureStore.rawSlots().value(archiveSlot), oldKey);
    EXPECT_NE(secureStore.rawSlots().value(liveSlot), oldKey);

    // The unsent draft is still in the archive, under the archived key.
    const LocalCipher archived(encoding::base64Decode(QStringView(oldKey)));
    // Opens the archived database directly with the old key, bypassing start-up.
    SqliteDraftRepository drafts(recovery.filePath(archives.first() + QStringLiteral("/veltrano.db")), archived);
    const QList<Draft> kept = runTask(drafts.listDrafts());
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.first().subject(), QStringLiteral("unsent"));
    drafts.close();
}

TEST_F(StartupTest, AFolderThatCannotBeCreatedOffersRetryOnlyAndRetryReachesTheWorkspace)
{
    // A file where the folder's parent should be.
    QFile blocker(_dir.filePath(QStringLiteral("support")));
    // A plain file named "support" stops the data folder's parent from being created.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    start();
    ASSERT_NE(failureScreen(), nullptr);
    EXPECT_EQ(heading(), QStringLiteral("Veltrano could not open local storage"));
    // Only retry is offered, because nothing is damaged.
    EXPECT_FALSE(offersReset());
    // The QPointer becomes null once the failure screen has been deleted after the retry.
    QPointer<QWidget> failed = root();

    ASSERT_TRUE(blocker.remove());
    click("retryButton");
    ASSERT_TRUE(waitUntil([&] { return workspace() != nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return failed.isNull(); }));
    EXPECT_EQ(shownRoots(), 1);
}

// Holds the local data's key store lock of a folder, as another process in
// the middle of opening or resetting it does, until told to stop.
VELTRANO_CHILD_ROLE(holdKeyStore)
{
    // Opens the folder's key store and holds an exclusive transaction, announces "holding", then
    // waits for a line; returning ends the process and releases the lock.
    Database keyStore(QDir(arguments.value(0)).filePath(QStringLiteral("local-key.db")));
    keyStore.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    ChildProcess::say("holding");
    ChildProcess::hear();
    return 0;
}

TEST_F(StartupTest, AnotherProcessOpeningTheFolderGivesTheRetryOnlyScreenAtOnce)
{
    start();
    closeWindow();
    ChildProcess child("holdKeyStore", {folder()});
    ASSERT_EQ(child.readLine(), "holding");

    // Timing start-up shows it gave up on the locked store instead of waiting.
    QElapsedTimer elapsed;
    elapsed.start();
    start();
    EXPECT_LT(elapsed.elapsed(), 4500); // the stores wait 5 s for their locks
    ASSERT_NE(failureScreen(), nullptr);
    EXPECT_EQ(heading(), QStringLiteral("Veltrano could not open local storage"));
    EXPECT_FALSE(offersReset());

    // The child releases the lock and exits before retry, so the retry can open the stores.
    child.writeLine("done");
    EXPECT_EQ(child.waitForExit(), 0);
    click("retryButton");
    EXPECT_TRUE(waitUntil([&] { return workspace() != nullptr; }));
}

} // namespace
} // namespace veltrano::test
