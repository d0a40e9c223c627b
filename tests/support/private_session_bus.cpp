/*
 * Runs a private dbus-daemon for the object's life. Every connection name it opens is recorded, so
 * the destructor can disconnect each one before killing the daemon.
 */
#include "support/private_session_bus.h"

#include <QStandardPaths>

namespace veltrano::test {

bool PrivateSessionBus::isInstalled() { return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty(); }

PrivateSessionBus::PrivateSessionBus()
{
    _daemon.setProgram(QStringLiteral("dbus-daemon"));
    _daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                          QStringLiteral("--print-address=1")});
    _daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _daemon.start();
    // On a failed start the address stays empty, which started() reports as false.
    if (!_daemon.waitForStarted(10000))
        return;
    // The daemon prints its address, one line, once it listens.
    while (!_daemon.canReadLine() && _daemon.waitForReadyRead(10000)) {
    }
    // If no line arrived within the wait, readLine yields nothing and the address stays empty.
    _address = QString::fromUtf8(_daemon.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus()
{
    for (const QString &name : _connections)
        QDBusConnection::disconnectFromBus(name);
    _daemon.kill();
    _daemon.waitForFinished(10000);
}

QDBusConnection PrivateSessionBus::connect(const QString &name)
{
    _connections << name;
    return QDBusConnection::connectToBus(_address, name);
}

} // namespace veltrano::test
