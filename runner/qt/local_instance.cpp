#include "local_instance.h"

#include "runner/core/link_hand_over.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

#include <fcntl.h>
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

std::optional<InstancePaths> instancePaths()
{
    return instancePaths(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), VELTRANO_VERSION_TEXT);
}

bool handOverLink(const QString &socket, const std::optional<std::string> &link, std::chrono::milliseconds timeout)
{
    QLocalSocket connection;
    connection.connectToServer(socket);
    if (!connection.waitForConnected(int(timeout.count())))
        return false;
    QElapsedTimer elapsed;
    elapsed.start();
    // Qt waits without end for -1: what is left of the timeout, never less
    // than 0.
    const auto remaining = [&] { return int(std::max<qint64>(timeout.count() - elapsed.elapsed(), 0)); };
    const std::string frame = handOverFrame(link);
    connection.write(frame.data(), qint64(frame.size()));
    while (connection.bytesToWrite() > 0 && remaining() > 0 && connection.waitForBytesWritten(remaining())) {
    }
    // The answer only says whether the link was taken; the window comes
    // forward either way, as it does for a start without a link.
    if (connection.bytesAvailable() == 0 && remaining() > 0)
        connection.waitForReadyRead(remaining());
    return true;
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
    if (_lock < 0)
        return handOverLink(_paths.socket, link, handOverTimeout) ? InstanceClaim::HandedOver : InstanceClaim::Claimed;
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        if (tryLock())
            return InstanceClaim::Claimed;
        if (handOverLink(_paths.socket, link, handOverTimeout))
            return InstanceClaim::HandedOver;
        if (std::chrono::milliseconds(elapsed.elapsed()) >= wait)
            return InstanceClaim::Unreachable;
        QThread::msleep(kRetryPause.count());
    }
}

} // namespace veltrano::runner
