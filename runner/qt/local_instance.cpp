#include "local_instance.h"

#include "runner/core/link_hand_over.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

namespace veltrano::runner {

namespace {

constexpr std::chrono::milliseconds kRetryPause{50};

} // namespace

std::optional<InstancePaths> instancePaths(const QString &runtimeFolder, const std::string &version)
{
    if (runtimeFolder.isEmpty())
        return std::nullopt;
    const QString base = QDir(runtimeFolder).filePath(QStringLiteral("veltrano-") + QString::fromStdString(version));
    return InstancePaths{base + QStringLiteral(".lock"), base + QStringLiteral(".socket")};
}

bool ownPrivateFolder(const QString &folder, QString *problem)
{
    const QString path = QDir::cleanPath(QDir(folder).absolutePath());
    // Created from the top down with the mode given to mkdir, so no folder
    // is ever open to others, not even for a moment.
    QStringList missing;
    for (QString at = path; !QFileInfo::exists(at) && !QFileInfo(at).isSymLink(); at = QFileInfo(at).path()) {
        missing.prepend(at);
        if (QFileInfo(at).path() == at)
            break;
    }
    for (const QString &at : missing)
        ::mkdir(QFile::encodeName(at).constData(), 0700);
    // The folder itself, never what a link there points to: another user
    // who could place one would choose where the lock and socket go.
    struct stat status {};
    const QByteArray name = QFile::encodeName(path);
    const auto fail = [&](const char *why) {
        if (problem)
            *problem = path + QLatin1String(": ") + QLatin1String(why);
        return false;
    };
    if (::lstat(name.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return fail("not a folder this user can create");
    if (status.st_uid != ::geteuid())
        return fail("owned by another user");
    // Ours: close it to others if it is open to them.
    if ((status.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0)
        return fail("open to other users and its mode cannot be changed");
    return true;
}

QString privateDataFolder()
{
    // The application-support folder (app/platform/app_paths.cpp:
    // AppDataLocation for organisation and application "Veltrano"), named
    // here without setting those names for the whole process.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Veltrano/Veltrano"));
}

std::optional<InstancePaths> instancePaths(QString *problem)
{
    // Without XDG_RUNTIME_DIR Qt tries "runtime-<user>" in the shared
    // temporary folder and gives nothing when another user made that name
    // first; the private data folder then holds the lock, so that a start
    // never runs unlocked on the same stores as another.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = privateDataFolder();
        if (!ownPrivateFolder(folder, problem))
            return std::nullopt;
    }
    return instancePaths(folder, VELTRANO_VERSION_TEXT);
}

bool handOverLink(const QString &socket, const std::optional<std::string> &link, std::chrono::milliseconds timeout,
                  std::chrono::milliseconds answerWait)
{
    QLocalSocket connection;
    connection.connectToServer(socket);
    if (!connection.waitForConnected(int(timeout.count())))
        return false;
    QElapsedTimer elapsed;
    elapsed.start();
    // Qt waits without end for -1: what is left of `budget`, never less
    // than 0.
    const auto remaining = [&](std::chrono::milliseconds budget) {
        return int(std::max<qint64>(budget.count() - elapsed.elapsed(), 0));
    };
    const std::string frame = handOverFrame(link);
    connection.write(frame.data(), qint64(frame.size()));
    while (connection.bytesToWrite() > 0 && remaining(timeout) > 0 &&
           connection.waitForBytesWritten(remaining(timeout))) {
    }
    // Only the instance's answer says the start was taken: a connection it
    // had no room for is closed unread, and a written frame alone may be
    // lost with it (and with it the link, a sign-in's redirect).
    elapsed.restart();
    while (connection.bytesAvailable() == 0 && remaining(answerWait) > 0 &&
           connection.waitForReadyRead(remaining(answerWait))) {
    }
    char answer = 0;
    return connection.read(&answer, 1) == 1 && answer == kHandOverTaken;
}

LocalInstance::~LocalInstance()
{
    if (_lock >= 0)
        ::close(_lock);
}

bool LocalInstance::tryLock() { return ::flock(_lock, LOCK_EX | LOCK_NB) == 0; }

InstanceClaim LocalInstance::claim(const std::optional<std::string> &link, std::chrono::milliseconds wait,
                                   std::chrono::milliseconds handOverTimeout)
{
    // Close-on-exec: a browser this instance starts must not inherit the
    // lock and keep it after the instance ends.
    _lock = ::open(QFile::encodeName(_paths.lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    QElapsedTimer elapsed;
    elapsed.start();
    // A written frame is answered for until the wait ends (at least one
    // hand-over timeout), on its one connection: see link_hand_over.h.
    const auto answerWait = [&] {
        return std::max(wait - std::chrono::milliseconds(elapsed.elapsed()), handOverTimeout);
    };
    if (_lock < 0)
        return handOverLink(_paths.socket, link, handOverTimeout, answerWait()) ? InstanceClaim::HandedOver
                                                                                 : InstanceClaim::Claimed;
    for (;;) {
        if (tryLock())
            return InstanceClaim::Claimed;
        if (handOverLink(_paths.socket, link, handOverTimeout, answerWait()))
            return InstanceClaim::HandedOver;
        if (std::chrono::milliseconds(elapsed.elapsed()) >= wait)
            return InstanceClaim::Unreachable;
        QThread::msleep(kRetryPause.count());
    }
}

} // namespace veltrano::runner
