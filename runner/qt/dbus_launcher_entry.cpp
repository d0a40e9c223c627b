#include "dbus_launcher_entry.h"

#include <QDBusMessage>
#include <QVariantMap>

namespace veltrano::runner {

DBusLauncherEntry::DBusLauncherEntry(QDBusConnection bus, QString desktopEntryId)
    : _bus(std::move(bus)), _applicationUri(QStringLiteral("application://") + desktopEntryId)
{
}

DBusLauncherEntry::DBusLauncherEntry(std::function<QDBusConnection()> connectBus, QString desktopEntryId)
    : _connectBus(std::move(connectBus)), _applicationUri(QStringLiteral("application://") + desktopEntryId)
{
}

bool DBusLauncherEntry::showCount(std::int32_t count)
{
    if (!_bus)
        _bus = _connectBus();
    if (!_bus->isConnected())
        return false;
    QDBusMessage update = QDBusMessage::createSignal(QLatin1String(kObjectPath), QLatin1String(kInterface),
                                                     QStringLiteral("Update"));
    const QVariantMap properties{
        {QStringLiteral("count"), QVariant::fromValue(qint64(count))},
        {QStringLiteral("count-visible"), count > 0},
    };
    update << _applicationUri << properties;
    return _bus->send(update);
}

std::unique_ptr<LauncherEntry> sessionLauncherEntry(const QString &desktopEntryId)
{
    return std::make_unique<DBusLauncherEntry>([] { return QDBusConnection::sessionBus(); }, desktopEntryId);
}

} // namespace veltrano::runner
