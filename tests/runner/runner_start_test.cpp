#include "core/json.h"
#include "mail/oauth/signin_test_support.h"
#include "runner/core/runner_identity.h"
#include "support/https_fake.h"
#include "support/private_session_bus.h"
#include "support/required_rig.h"
#include "support/memory_secure_store.h"
#include "support/async_test.h"
#include "support/test_host.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QWidget>

#include <algorithm>
#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>
#include <memory>
#include <gtest/gtest.h>

namespace {

using namespace veltrano;

const QString binaryDir = QStringLiteral(VELTRANO_BINARY_DIR);

TEST(RunnerIdentity, TitleAndLibraryPath)
{
    EXPECT_EQ(runner::windowTitle(), std::string("Veltrano ") + VELTRANO_VERSION_TEXT);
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
    // The title shows while the accounts are still being read; the test ends
    // once they are (the window's busy state clears), so that no start-up
    // task is left waiting on the secure store when it goes.
    ASSERT_TRUE(test::waitUntilSettled([&] {
        const QList<QAbstractButton *> buttons = window.findChildren<QAbstractButton *>();
        return std::ranges::any_of(buttons, [](const QAbstractButton *b) {
            return b->text() == QStringLiteral("Add account") && b->isEnabled();
        });
    }));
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

    // A runtime folder of its own (mode 0700, as a temporary folder is): no
    // other start of this version meets it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    auto runOnce = [&](const QString &expected) {
        QProcess p;
        p.setProcessEnvironment(environment);
        p.start(program, {});
        ASSERT_TRUE(p.waitForFinished(int(test::kWatchdog.count())));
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

using namespace veltrano;

// The runner copied into a fresh program folder. Its starts share a
// runtime folder of their own (so they meet each other as one user's starts
// do, and no other test's) and, unless a test gives one, no session bus.
struct ProgramFolder {
    QTemporaryDir dir;
    QString program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    ProgramFolder()
    {
        program = dir.filePath(QStringLiteral("veltrano"));
        EXPECT_TRUE(QFile::copy(binaryDir + QStringLiteral("/veltrano"), program));
        EXPECT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("data")));
        const QString runtime = dir.filePath(QStringLiteral("runtime"));
        EXPECT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("runtime")));
        EXPECT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + runtime +
                                                                           QStringLiteral("/no-bus"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    // Starts the program; the test's event loop keeps running while it runs.
    std::unique_ptr<QProcess> start(const QStringList &arguments)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(environment);
        p->start(program, arguments);
        EXPECT_TRUE(p->waitForStarted(20000));
        return p;
    }
    static int exitCodeOf(QProcess &p)
    {
        EXPECT_TRUE(test::waitUntil([&] { return p.state() == QProcess::NotRunning; }));
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    QString run(const QStringList &arguments, int *exitCode, const QString &platform = QStringLiteral("offscreen"))
    {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        std::unique_ptr<QProcess> p = start(arguments);
        *exitCode = exitCodeOf(*p);
        return QString::fromUtf8(p->readAllStandardOutput());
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
// the command line reach the application as plain arguments. The count goes
// to the launcher entry on a session bus, and without one only the title
// shows it.
TEST(RunnerStart, TitleFollowsTheUnreadCountAndArgumentsStayTheApplications)
{
    VELTRANO_REQUIRE_RIG(test::PrivateSessionBus::isInstalled(), "dbus-daemon is not installed");
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.started());
    const QString title = QStringLiteral("Veltrano 0.76.116+252");
    const QString unavailable = QStringLiteral("taskbar-unavailable");
    const struct {
        const char *name;
        QString busAddress; // empty: the folder's own, where no bus listens
        QString badge;      // the answer to a count the launcher entry takes
    } cases[] = {
        {"no session bus", QString(), unavailable},
        {"a session bus", bus.address(), QStringLiteral("ok")},
    };
    for (const auto &c : cases) {
        ProgramFolder folder;
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(VELTRANO_STATUS_APP), folder.dir.filePath(QStringLiteral("data/app.so"))));
        if (!c.busAddress.isEmpty())
            folder.environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), c.busAddress);
        int code = -1;
        const QString output = folder.run({QStringLiteral("-platform"), QStringLiteral("no-such-platform"),
                                           QStringLiteral("-platformpluginpath"), QStringLiteral("."),
                                           QStringLiteral("--Verify-Installation"), QStringLiteral("veltrano://x")},
                                          &code);
        EXPECT_EQ(code, 0) << c.name << output.toStdString();
        EXPECT_EQ(output.split(QLatin1Char('\n')),
                  (QStringList{
                      QStringLiteral("argument [-platform]"),
                      QStringLiteral("argument [no-such-platform]"),
                      QStringLiteral("argument [-platformpluginpath]"),
                      QStringLiteral("argument [.]"),
                      QStringLiteral("argument [--Verify-Installation]"),
                      QStringLiteral("argument [veltrano://x]"),
                      // The title changes whether or not the launcher takes the count.
                      QStringLiteral("setUnreadCount -> ") + c.badge + QStringLiteral(" | ") + title +
                          QString::fromUtf8(" \xE2\x80\x94 3 unread"),
                      QStringLiteral("setUnreadCount -> invalid-count | ") + title +
                          QString::fromUtf8(" \xE2\x80\x94 3 unread"),
                      QStringLiteral("setUnreadCount -> ") + c.badge + QStringLiteral(" | ") + title,
                      QStringLiteral("alertNewMail -> ok | ") + title,
                      QString(),
                  }))
            << c.name;
    }
}

// The sign-in stand-in in `folder`, its token request answered by `fake`
// and a pending Microsoft sign-in in secure storage; the link that completes
// it and the code verifier that the token request must carry.
struct PendingSignIn {
    QString link;
    QString verifier;
};
PendingSignIn prepareMicrosoftSignIn(ProgramFolder &folder, test::HttpsFake &fake, const QTemporaryDir &data)
{
    fake.route("POST", test::kMicrosoftTokenPath, test::HttpsFake::Reply::json(200, test::tokenJson()));
    const QString state = QStringLiteral("St4te-of-the-sign-in_0123456789abcdefghijk");
    const QString verifier = QString(60, QLatin1Char('V')) + QStringLiteral("-_verifier");
    const json::Json record = test::pendingJson(state, verifier, QDateTime::currentSecsSinceEpoch());
    EXPECT_TRUE(
        QFile::copy(QStringLiteral(VELTRANO_SIGNIN_APP), folder.dir.filePath(QStringLiteral("data/app.so"))));
    folder.environment.insert(QStringLiteral("VELTRANO_TEST_SERVICE"), fake.url(QString()).toString());
    folder.environment.insert(QStringLiteral("VELTRANO_TEST_CA"), test::TestCertificates::instance().caPath());
    folder.environment.insert(QStringLiteral("VELTRANO_TEST_DATA"), data.path());
    folder.environment.insert(QStringLiteral("VELTRANO_TEST_PENDING"), json::dumpText(record));
    return {QStringLiteral("veltrano://oauth/microsoft?code=M.code&state=") + state, verifier};
}

// Starts the instance and waits for its "ready".
std::unique_ptr<QProcess> startInstance(ProgramFolder &folder)
{
    std::unique_ptr<QProcess> first = folder.start({});
    EXPECT_TRUE(test::waitUntil([&] { return first->canReadLine() || first->state() == QProcess::NotRunning; }));
    EXPECT_EQ(first->readLine(), "ready\n") << first->readAllStandardError().toStdString();
    return first;
}

// One window per user and version: a second start hands its link to the
// running program and ends with 0; the running program completes the
// Microsoft sign-in the link finishes (its token request reaches the HTTPS
// fake) and lists the new account. A first start completes the sign-in of
// the link it was started with.
TEST(RunnerStart, ASecondStartHandsItsLinkToTheRunningWindow)
{
    test::HttpsFake fake;
    ProgramFolder folder;
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const auto [link, verifier] = prepareMicrosoftSignIn(folder, fake, data);
    std::unique_ptr<QProcess> first = startInstance(folder);

    // A start without a link only brings the window forward.
    std::unique_ptr<QProcess> plain = folder.start({});
    EXPECT_EQ(ProgramFolder::exitCodeOf(*plain), 0);
    EXPECT_TRUE(plain->readAllStandardOutput().isEmpty()) << "the second start loads no application";

    std::unique_ptr<QProcess> second = folder.start({QStringLiteral("--some-switch"), link});
    EXPECT_EQ(ProgramFolder::exitCodeOf(*second), 0) << second->readAllStandardError().toStdString();
    EXPECT_TRUE(second->readAllStandardOutput().isEmpty());

    EXPECT_EQ(ProgramFolder::exitCodeOf(*first), 0) << first->readAllStandardError().toStdString();
    EXPECT_EQ(first->readAllStandardOutput(), "accounts acct-1\n");
    ASSERT_EQ(fake.requests().size(), 1);
    const QUrlQuery form = fake.requests()[0].form();
    EXPECT_EQ(form.queryItemValue(QStringLiteral("code")), "M.code");
    EXPECT_EQ(form.queryItemValue(QStringLiteral("code_verifier")), verifier);

    // The instance has ended: the next start runs itself, and a link it
    // starts with completes its sign-in at start-up (secure storage in
    // memory went with the last process, so on new data).
    QTemporaryDir nextData;
    ASSERT_TRUE(nextData.isValid());
    folder.environment.insert(QStringLiteral("VELTRANO_TEST_DATA"), nextData.path());
    std::unique_ptr<QProcess> next = folder.start({link});
    EXPECT_EQ(ProgramFolder::exitCodeOf(*next), 0) << next->readAllStandardError().toStdString();
    EXPECT_EQ(next->readAllStandardOutput(), "ready\naccounts acct-1\n");
    EXPECT_EQ(fake.requests().size(), 2);
}

// Four silent connections fill the instance's room for later starts (as
// four starts at once or a stalled process do): a start that comes then is
// not taken until the instance cuts them off, and it waits for that instead
// of ending as if its link (a sign-in's redirect) had arrived.
TEST(RunnerStart, AStartWaitsUntilTheRunningWindowTakesItsLink)
{
    test::HttpsFake fake;
    ProgramFolder folder;
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString link = prepareMicrosoftSignIn(folder, fake, data).link;
    std::unique_ptr<QProcess> first = startInstance(folder);
    const QString socket = folder.environment.value(QStringLiteral("XDG_RUNTIME_DIR")) +
                           QStringLiteral("/veltrano-" VELTRANO_VERSION_TEXT ".socket");
    // The socket opens after the first paint.
    std::vector<std::unique_ptr<QLocalSocket>> held;
    ASSERT_TRUE(test::waitUntil([&] {
        held.clear();
        for (int i = 0; i < 4; ++i) {
            held.push_back(std::make_unique<QLocalSocket>());
            held.back()->connectToServer(socket);
            if (!held.back()->waitForConnected(1000))
                return false;
        }
        return true;
    }));

    std::unique_ptr<QProcess> second = folder.start({link});
    EXPECT_EQ(ProgramFolder::exitCodeOf(*second), 0) << second->readAllStandardError().toStdString();
    EXPECT_EQ(ProgramFolder::exitCodeOf(*first), 0) << first->readAllStandardError().toStdString();
    EXPECT_EQ(first->readAllStandardOutput(), "accounts acct-1\n");
    EXPECT_EQ(fake.requests().size(), 1);
}

// Without a runtime folder (XDG_RUNTIME_DIR unset, and the shared
// temporary folder's "runtime-<user>" made first by another user) the lock
// and socket live in the private data folder: a second start still hands
// its link over. A data folder of another user is no place for them, and
// the start refuses to run rather than run unlocked.
TEST(RunnerStart, WithoutARuntimeFolderTheDataFolderHoldsTheLock)
{
    VELTRANO_REQUIRE_RIG(::geteuid() == 0, "giving a folder to another user needs root");
    test::HttpsFake fake;
    ProgramFolder folder;
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString link = prepareMicrosoftSignIn(folder, fake, data).link;
    const QDir top(folder.dir.path());
    const QString user = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
    ASSERT_TRUE(top.mkpath(QStringLiteral("tmp/runtime-") + user));
    ASSERT_EQ(::chown(QFile::encodeName(top.filePath(QStringLiteral("tmp/runtime-") + user)).constData(), 65534, 65534),
              0);
    folder.environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    folder.environment.insert(QStringLiteral("TMPDIR"), top.filePath(QStringLiteral("tmp")));
    folder.environment.insert(QStringLiteral("XDG_DATA_HOME"), top.filePath(QStringLiteral("home")));

    std::unique_ptr<QProcess> first = startInstance(folder);
    const QString own = top.filePath(QStringLiteral("home/Veltrano/Veltrano"));
    EXPECT_TRUE(QFileInfo::exists(own + QStringLiteral("/veltrano-" VELTRANO_VERSION_TEXT ".lock")));
    EXPECT_EQ(QFileInfo(own).permissions() & 0x0077, 0);
    std::unique_ptr<QProcess> second = folder.start({link});
    EXPECT_EQ(ProgramFolder::exitCodeOf(*second), 0) << second->readAllStandardError().toStdString();
    EXPECT_TRUE(second->readAllStandardOutput().isEmpty()) << "the second start loads no application";
    EXPECT_EQ(ProgramFolder::exitCodeOf(*first), 0) << first->readAllStandardError().toStdString();
    EXPECT_EQ(first->readAllStandardOutput(), "accounts acct-1\n");

    const QString others = top.filePath(QStringLiteral("others"));
    ASSERT_TRUE(top.mkpath(QStringLiteral("others/Veltrano/Veltrano")));
    ASSERT_EQ(::chown(QFile::encodeName(others + QStringLiteral("/Veltrano/Veltrano")).constData(), 65534, 65534), 0);
    folder.environment.insert(QStringLiteral("XDG_DATA_HOME"), others);
    std::unique_ptr<QProcess> refused = folder.start({link});
    EXPECT_EQ(ProgramFolder::exitCodeOf(*refused), 1);
    EXPECT_TRUE(refused->readAllStandardOutput().isEmpty()) << "nothing runs without the lock";
    EXPECT_TRUE(refused->readAllStandardError().contains("owned by another user"));
}

} // namespace
