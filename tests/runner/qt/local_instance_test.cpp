// One instance per user and version: claims against each other in one
// process (the lock is taken per open file, so two claims here meet as two
// processes would), each later claim run on its own thread while this one
// serves the instance's socket.
#include "link_hand_over_server.h"
#include "local_instance.h"

#include "support/async_test.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace veltrano::runner {
namespace {

class LocalInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(runtime.isValid()); }

    InstancePaths paths() const { return *instancePaths(runtime.path(), "0.76.116+252"); }

    // A claim on a thread of its own, as a later start makes it in its own
    // process; this thread's event loop serves the instance meanwhile.
    class Aside {
    public:
        Aside(LocalInstance &instance, std::optional<std::string> link, std::chrono::milliseconds wait,
              std::chrono::milliseconds handOverTimeout = 5s)
            : _thread(QThread::create(
                  [this, &instance, link, wait, handOverTimeout] { _claim = instance.claim(link, wait, handOverTimeout); }))
        {
            _thread->start();
        }
        ~Aside() { _thread->wait(); }
        std::optional<InstanceClaim> result()
        {
            if (!test::waitUntil([&] { return _thread->isFinished(); }))
                return std::nullopt;
            return _claim;
        }
        bool finished() const { return _thread->isFinished(); }

    private:
        std::optional<InstanceClaim> _claim;
        std::unique_ptr<QThread> _thread;
    };
    std::optional<InstanceClaim> claimAside(LocalInstance &instance, const std::optional<std::string> &link,
                                            std::chrono::milliseconds wait = 10s)
    {
        return Aside(instance, link, wait).result();
    }

    QTemporaryDir runtime;
    QList<std::optional<std::string>> taken;
    LinkHandOverServer server{[this](const std::optional<std::string> &link) { taken << link; }};
};

TEST_F(LocalInstanceTest, PathsNameTheVersionInTheRuntimeFolder)
{
    EXPECT_EQ(paths().lock, runtime.filePath(QStringLiteral("veltrano-0.76.116+252.lock")));
    EXPECT_EQ(paths().socket, runtime.filePath(QStringLiteral("veltrano-0.76.116+252.socket")));
    EXPECT_EQ(instancePaths(QString(), "1"), std::nullopt);
}

TEST_F(LocalInstanceTest, ALaterStartHandsItsLinkToTheInstanceAndEnds)
{
    LocalInstance first(paths());
    ASSERT_EQ(first.claim(std::nullopt), InstanceClaim::Claimed);
    ASSERT_TRUE(server.listen(first.paths().socket)) << server.errorString().toStdString();

    const std::string link = "veltrano://oauth/microsoft?code=M.c&state=s";
    LocalInstance second(paths());
    EXPECT_EQ(claimAside(second, link), InstanceClaim::HandedOver);
    ASSERT_TRUE(test::waitUntil([&] { return taken.size() == 1; }));
    EXPECT_EQ(taken[0], link);

    // Without a link, or with one the program does not take, the window
    // only comes forward.
    for (const std::optional<std::string> &none : {std::optional<std::string>(), std::optional<std::string>("https://x")}) {
        LocalInstance later(paths());
        EXPECT_EQ(claimAside(later, none), InstanceClaim::HandedOver);
    }
    ASSERT_TRUE(test::waitUntil([&] { return taken.size() == 3; }));
    EXPECT_EQ(taken[1], std::nullopt);
    EXPECT_EQ(taken[2], std::nullopt);
    EXPECT_TRUE(test::waitUntil([&] { return server.openConnections() == 0; }));
}

// An instance that crashed leaves its socket file behind (bound, never
// removed); the kernel has dropped its lock.
void leaveStaleSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    ASSERT_LT(std::size_t(name.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
}

TEST_F(LocalInstanceTest, TheNextStartAfterTheInstanceEndedRunsDespiteItsSocketFile)
{
    {
        LocalInstance first(paths());
        ASSERT_EQ(first.claim(std::nullopt), InstanceClaim::Claimed);
        leaveStaleSocket(first.paths().socket);
    }
    ASSERT_TRUE(QFileInfo::exists(paths().socket));
    LocalInstance next(paths());
    EXPECT_EQ(next.claim(std::nullopt), InstanceClaim::Claimed);
    EXPECT_TRUE(server.listen(next.paths().socket)) << server.errorString().toStdString();
}

// The holder of the lock may still be starting: a later start waits for its
// socket, and gives up only at the end of its wait.
TEST_F(LocalInstanceTest, ALaterStartWaitsForTheInstanceToListen)
{
    LocalInstance first(paths());
    ASSERT_EQ(first.claim(std::nullopt), InstanceClaim::Claimed);

    LocalInstance unreachable(paths());
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(claimAside(unreachable, std::nullopt, 300ms), InstanceClaim::Unreachable);
    EXPECT_GE(elapsed.elapsed(), 300);

    LocalInstance patient(paths());
    Aside claiming(patient, std::string("veltrano://late"), 20s);
    test::waitUntil([] { return false; }, 200ms);
    EXPECT_FALSE(claiming.finished());
    ASSERT_TRUE(server.listen(first.paths().socket));
    EXPECT_EQ(claiming.result(), InstanceClaim::HandedOver);
    ASSERT_TRUE(test::waitUntil([&] { return taken.size() == 1; }));
    EXPECT_EQ(taken[0], "veltrano://late");
}

// A start is handed over only when the window answers that it took it. An
// instance with no room (four starts at once, or silent connections held
// open) closes a further connection unread: that start waits and tries
// again within its wait, and gives up saying so (Unreachable) when the wait
// ends, rather than ending as if its link had arrived.
TEST_F(LocalInstanceTest, AStartIsHandedOverOnlyWhenTheWindowTakesIt)
{
    LocalInstance first(paths());
    ASSERT_EQ(first.claim(std::nullopt), InstanceClaim::Claimed);
    // Silent connections are not cut off during this test.
    LinkHandOverServer patientServer([this](const std::optional<std::string> &link) { taken << link; }, 600s);
    ASSERT_TRUE(patientServer.listen(first.paths().socket));
    std::vector<std::unique_ptr<QLocalSocket>> held;
    for (int i = 0; i < LinkHandOverServer::kMaxConnections; ++i) {
        held.push_back(std::make_unique<QLocalSocket>());
        held.back()->connectToServer(first.paths().socket);
    }
    ASSERT_TRUE(test::waitUntil(
        [&] { return patientServer.openConnections() == LinkHandOverServer::kMaxConnections; }));

    const std::string link = "veltrano://oauth/microsoft?code=M.c&state=s";
    LocalInstance turnedAway(paths());
    EXPECT_EQ(claimAside(turnedAway, link, 300ms), InstanceClaim::Unreachable);
    EXPECT_TRUE(taken.isEmpty());

    // Room made while a start waits: its retry is taken.
    LocalInstance waiting(paths());
    Aside claiming(waiting, link, 60s);
    test::waitUntil([] { return false; }, 200ms);
    EXPECT_FALSE(claiming.finished());
    held.clear();
    EXPECT_EQ(claiming.result(), InstanceClaim::HandedOver);
    ASSERT_TRUE(test::waitUntil([&] { return taken.size() == 1; }));
    EXPECT_EQ(taken[0], link);
}

// A window busy for longer than a start's hand-over timeout finds the
// start's frame waiting in its socket when it comes back; the start waits
// for the answer on that one connection instead of writing the frame again,
// so the link arrives once, not once per try.
TEST_F(LocalInstanceTest, AWindowBusyPastTheHandOverTimeoutTakesTheLinkOnce)
{
    LocalInstance first(paths());
    ASSERT_EQ(first.claim(std::nullopt), InstanceClaim::Claimed);
    ASSERT_TRUE(server.listen(first.paths().socket));

    const std::string link = "veltrano://oauth/microsoft?code=M.c&state=s";
    LocalInstance later(paths());
    Aside claiming(later, link, 20s, 200ms);
    // The window's thread is busy (it serves nothing) for six of the
    // start's hand-over timeouts.
    QThread::msleep(1200);
    EXPECT_EQ(claiming.result(), InstanceClaim::HandedOver);
    ASSERT_TRUE(test::waitUntilSettled([&] { return server.openConnections() == 0; }));
    EXPECT_EQ(taken, QList<std::optional<std::string>>{link});
}

// Without a runtime folder the lock lives in the private data folder: made
// for this user alone when missing, closed to others when open to them, and
// refused when it is another user's or a link.
TEST_F(LocalInstanceTest, TheFallbackFolderIsThisUsersOwn)
{
    const QString made = runtime.filePath(QStringLiteral("share/Veltrano/Veltrano"));
    QString problem;
    ASSERT_TRUE(ownPrivateFolder(made, &problem)) << problem.toStdString();
    for (const QString &folder : {runtime.filePath(QStringLiteral("share")), made})
        EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0) << folder.toStdString();

    const QString open = runtime.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir(runtime.path()).mkdir(QStringLiteral("open")));
    ASSERT_TRUE(QFile::setPermissions(open, QFileDevice::Permissions(0x7777)));
    EXPECT_TRUE(ownPrivateFolder(open, &problem));
    EXPECT_EQ(QFileInfo(open).permissions() & 0x0077, 0);

    const QString link = runtime.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(made, link));
    EXPECT_FALSE(ownPrivateFolder(link, &problem));
    EXPECT_TRUE(problem.startsWith(link)) << problem.toStdString();

    if (::geteuid() == 0) {
        const QString others = runtime.filePath(QStringLiteral("others"));
        ASSERT_TRUE(QDir(runtime.path()).mkdir(QStringLiteral("others")));
        ASSERT_EQ(::chown(QFile::encodeName(others).constData(), 65534, 65534), 0);
        EXPECT_FALSE(ownPrivateFolder(others, &problem));
        EXPECT_EQ(problem, others + QStringLiteral(": owned by another user"));
    }
}

// Without a lock file to be had the socket alone decides.
TEST_F(LocalInstanceTest, WithoutALockFileTheSocketDecides)
{
    const InstancePaths nowhere{runtime.filePath(QStringLiteral("missing/veltrano.lock")), paths().socket};
    LocalInstance alone(nowhere);
    EXPECT_EQ(alone.claim(std::nullopt, 10s), InstanceClaim::Claimed);

    ASSERT_TRUE(server.listen(nowhere.socket));
    LocalInstance later(nowhere);
    EXPECT_EQ(claimAside(later, std::string("veltrano://x")), InstanceClaim::HandedOver);
    ASSERT_TRUE(test::waitUntil([&] { return taken.size() == 1; }));
}

} // namespace
} // namespace veltrano::runner
