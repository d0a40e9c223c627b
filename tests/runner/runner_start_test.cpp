#include "runner/core/runner_identity.h"
#include "support/memory_secure_store.h"
#include "support/async_test.h"
#include "support/test_host.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

using namespace veltrano;

const QString binaryDir = QStringLiteral(VELTRANO_BINARY_DIR);

TEST(RunnerIdentity, TitleAndLibraryPath)
{
    EXPECT_EQ(runner::windowTitle(), "Veltrano 0.76.116+252");
    EXPECT_EQ(runner::appLibraryPath("/opt/v"), "/opt/v/data/app.so");
    EXPECT_EQ(runner::appLibraryPath("/opt/v/"), "/opt/v/data/app.so");
}

// Loads the real shared library the way the runner does and checks that its
// entry starts up into the workspace (in a private data folder, with secure
// storage in memory); the grab is kept as an artefact to look at.
TEST(RunnerStart, AppLibraryInstallsHomeScreen)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    const std::string path = runner::appLibraryPath(binaryDir.toStdString());
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto start = reinterpret_cast<VeltranoAppStart>(dlsym(library, VELTRANO_APP_ENTRY_SYMBOL));
    ASSERT_NE(start, nullptr);

    MemorySecureStore secureStore;
    QWidget window;
    window.resize(runner::kWindowWidth, runner::kWindowHeight);
    test::TestHost host(&window, &secureStore);
    ASSERT_EQ(start(&host), 0);
    window.show();
    QLabel *title = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] { return (title = window.findChild<QLabel *>(QStringLiteral("workspaceTitle"))) != nullptr; }));
    EXPECT_TRUE(QFileInfo::exists(home.filePath(QStringLiteral("Veltrano/Veltrano/client-data.db"))));
    EXPECT_EQ(title->text(), QStringLiteral("Veltrano"));
    const QImage shot = window.grab().toImage();
    EXPECT_EQ(shot.size(), QSize(runner::kWindowWidth, runner::kWindowHeight));
    shot.save(binaryDir + QStringLiteral("/runner-placeholder.png"));
}

// The runner copied to a folder with a missing or broken data/app.so must say
// so on one line and exit non-zero.
TEST(RunnerStart, MissingOrBrokenLibraryFails)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("veltrano"));
    ASSERT_TRUE(QFile::copy(binaryDir + QStringLiteral("/veltrano"), program));

    auto runOnce = [&](const QString &expected) {
        QProcess p;
        p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        p.start(program, {});
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_NE(p.exitCode(), 0);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(err.contains(expected)) << err.toStdString();
    };
    runOnce(QStringLiteral("cannot load"));

    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("data")));
    QFile broken(dir.filePath(QStringLiteral("data/app.so")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a library");
    broken.close();
    runOnce(QStringLiteral("cannot load"));
}

} // namespace

namespace {

// The runner copied into a fresh program folder.
struct ProgramFolder {
    QTemporaryDir dir;
    QString program;
    ProgramFolder()
    {
        program = dir.filePath(QStringLiteral("veltrano"));
        EXPECT_TRUE(QFile::copy(binaryDir + QStringLiteral("/veltrano"), program));
        EXPECT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("data")));
    }
    QString run(const QStringList &arguments, int *exitCode, const QString &platform = QStringLiteral("offscreen"))
    {
        QProcess p;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        p.setProcessEnvironment(environment);
        p.start(program, arguments);
        EXPECT_TRUE(p.waitForFinished(20000));
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return QString::fromUtf8(p.readAllStandardOutput());
    }
};

// The check runs before Qt starts (a platform that does not exist is never
// loaded) and reports through the exit code alone.
TEST(RunnerStart, VerifyInstallationExitCodes)
{
    ProgramFolder folder;
    const QStringList arguments{QStringLiteral("a"), QStringLiteral("--verify-installation")};
    const QString noPlatform = QStringLiteral("no-such-platform");
    int code = -1;
    EXPECT_EQ(folder.run(arguments, &code, noPlatform), QString());
    EXPECT_EQ(code, 10);
    ASSERT_TRUE(QDir(folder.dir.path()).mkpath(QStringLiteral("data/app.so")));
    folder.run(arguments, &code, noPlatform);
    EXPECT_EQ(code, 10);
    ASSERT_TRUE(QDir(folder.dir.path()).rmdir(QStringLiteral("data/app.so")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VELTRANO_STATUS_APP), folder.dir.filePath(QStringLiteral("data/app.so"))));
    folder.run(arguments, &code, noPlatform);
    EXPECT_EQ(code, 0);
}

// The title follows the counts the application sends; Qt's own options on
// the command line reach the application as plain arguments.
TEST(RunnerStart, TitleFollowsTheUnreadCountAndArgumentsStayTheApplications)
{
    ProgramFolder folder;
    ASSERT_TRUE(QFile::copy(QStringLiteral(VELTRANO_STATUS_APP), folder.dir.filePath(QStringLiteral("data/app.so"))));
    int code = -1;
    const QString output = folder.run({QStringLiteral("-platform"), QStringLiteral("no-such-platform"),
                                       QStringLiteral("-platformpluginpath"), QStringLiteral("."),
                                       QStringLiteral("--Verify-Installation"), QStringLiteral("veltrano://x")},
                                      &code);
    EXPECT_EQ(code, 0) << output.toStdString();
    const QString title = QStringLiteral("Veltrano 0.76.116+252");
    const QString unavailable = QStringLiteral("taskbar-unavailable");
    EXPECT_EQ(output.split(QLatin1Char('\n')),
              (QStringList{
                  QStringLiteral("argument [-platform]"),
                  QStringLiteral("argument [no-such-platform]"),
                  QStringLiteral("argument [-platformpluginpath]"),
                  QStringLiteral("argument [.]"),
                  QStringLiteral("argument [--Verify-Installation]"),
                  QStringLiteral("argument [veltrano://x]"),
                  // No overlay badge on this host: the title changes, the badge reports failure.
                  QStringLiteral("setUnreadCount -> ") + unavailable + QStringLiteral(" | ") + title +
                      QString::fromUtf8(" \xE2\x80\x94 3 unread"),
                  QStringLiteral("setUnreadCount -> invalid-count | ") + title +
                      QString::fromUtf8(" \xE2\x80\x94 3 unread"),
                  QStringLiteral("setUnreadCount -> ") + unavailable + QStringLiteral(" | ") + title,
                  QStringLiteral("alertNewMail -> ok | ") + title,
                  QString(),
              }));
}

} // namespace
