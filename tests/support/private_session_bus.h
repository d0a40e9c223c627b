#pragma once
// A D-Bus session bus of the test's own: `dbus-daemon --session` started
// for the object's life, so that no test talks on (or listens to) the
// user's session. The address goes to a child process as
// DBUS_SESSION_BUS_ADDRESS, or to QDBusConnection::connectToBus in this one.
//
//     VELTRANO_REQUIRE_RIG(PrivateSessionBus::isInstalled(), "dbus-daemon is not installed");
//     PrivateSessionBus bus;
//     ASSERT_TRUE(bus.started());
//     QDBusConnection c = bus.connect(QStringLiteral("listener"));

#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace veltrano::test {

class PrivateSessionBus {
public:
    static bool isInstalled();

    PrivateSessionBus();
    // Disconnects this process's connections and stops the daemon.
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    bool started() const { return !_address.isEmpty(); }
    const QString &address() const { return _address; }
    // A connection of this process to the bus, under a name of the caller's
    // choosing (one per name).
    QDBusConnection connect(const QString &name);

private:
    QProcess _daemon;
    QString _address;
    QStringList _connections;
};

} // namespace veltrano::test
