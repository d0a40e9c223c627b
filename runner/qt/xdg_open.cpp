#include "xdg_open.h"

#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace veltrano::runner {

namespace {

constexpr std::chrono::milliseconds kPoll{100};

// Starts `program` with the one argument `address`, its standard streams on
// /dev/null, in a session of its own, with the signal mask and dispositions
// a new program expects (an ignored signal would otherwise stay ignored in
// it and in the browser it starts). The pid, or -1.
pid_t spawn(const QByteArray &program, const QByteArray &address)
{
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    posix_spawn_file_actions_addopen(&streams, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&streams, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&streams, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    QByteArray name = "xdg-open";
    QByteArray argument = address;
    char *arguments[] = {name.data(), argument.data(), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.constData(), &streams, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&streams);
    return failed ? -1 : pid;
}

// A descriptor that becomes readable when `pid` ends, or -1 where the
// kernel has none (before Linux 5.3).
int pidfdOf(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// One started opener, from its start until it is reaped (see the header's
// states). Deletes itself once reaped.
class Run : public QObject {
public:
    Run(pid_t pid, std::chrono::milliseconds settle, XdgOpen::Done done, std::shared_ptr<int> running, QObject *owner)
        : QObject(owner), _pid(pid), _pidfd(pidfdOf(pid)), _done(std::move(done)), _running(std::move(running))
    {
        ++*_running;
        _settle.setSingleShot(true);
        connect(&_settle, &QTimer::timeout, this, [this] { report(true); });
        _settle.start(settle);
        if (_pidfd >= 0) {
            _exit = new QSocketNotifier(_pidfd, QSocketNotifier::Read, this);
            connect(_exit, &QSocketNotifier::activated, this, &Run::reap);
        } else {
            connect(&_poll, &QTimer::timeout, this, &Run::reap);
            _poll.start(kPoll);
        }
    }
    ~Run() override
    {
        if (_pidfd >= 0)
            ::close(_pidfd);
    }

private:
    void reap()
    {
        int status = 0;
        pid_t reaped = 0;
        do
            reaped = ::waitpid(_pid, &status, WNOHANG);
        while (reaped < 0 && errno == EINTR);
        if (reaped == 0)
            return; // still running
        // An ended process's pidfd stays readable until closed.
        if (_exit)
            _exit->setEnabled(false);
        _poll.stop();
        --*_running;
        deleteLater();
        // Last: the caller may let go of everything from here.
        // Reaped by someone else (SIGCHLD ignored reaps every child at once):
        // its status is gone, and nothing says it failed.
        if (reaped < 0)
            report(true);
        else if (WIFEXITED(status))
            report(WEXITSTATUS(status) == 0, WEXITSTATUS(status));
        else
            report(false, -1);
    }

    void report(bool opened, int exitStatus = 0)
    {
        if (!_done)
            return;
        _settle.stop();
        if (!opened) {
            if (exitStatus >= 0)
                std::fprintf(stderr, "veltrano: xdg-open could not open a web address (exit status %d)\n", exitStatus);
            else
                std::fprintf(stderr, "veltrano: xdg-open ended without opening a web address\n");
        }
        const XdgOpen::Done done = std::move(_done);
        _done = nullptr;
        done(opened);
    }

    const pid_t _pid;
    const int _pidfd;
    XdgOpen::Done _done;
    std::shared_ptr<int> _running;
    QSocketNotifier *_exit = nullptr;
    QTimer _settle;
    QTimer _poll;
};

} // namespace

bool XdgOpen::open(const QUrl &address, Done done)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) {
        std::fprintf(stderr, "veltrano: no xdg-open to open a web address with\n");
        return false;
    }
    const pid_t pid = spawn(QFile::encodeName(program), address.toString(QUrl::FullyEncoded).toUtf8());
    if (pid < 0) {
        std::fprintf(stderr, "veltrano: xdg-open could not start\n");
        return false;
    }
    new Run(pid, _settle, std::move(done), _running, _runs.get());
    return true;
}

} // namespace veltrano::runner
