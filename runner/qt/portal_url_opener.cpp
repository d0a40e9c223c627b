#include "portal_url_opener.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QVariantMap>

namespace veltrano::runner {

namespace {

// The errors that say nobody serves OpenURI, rather than that a portal
// there refused: no such name (and none to start), object, interface or
// method.
bool meansAbsent(const QDBusError &error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
        return true;
    default:
        return error.name().startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn."));
    }
}

} // namespace

PortalUrlOpener::Outcome PortalUrlOpener::open(const QUrl &address)
{
    if (!_bus)
        _bus = _connectBus();
    if (!_bus->isConnected())
        return Outcome::Absent;
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kObjectPath),
                                                       QLatin1String(kInterface), QStringLiteral("OpenURI"));
    // No parent window (the portal then shows its own), no options.
    call << QString() << address.toString(QUrl::FullyEncoded) << QVariantMap();
    const QDBusMessage answer = _bus->call(call, QDBus::Block, int(kAnswerTimeout.count()));
    if (answer.type() == QDBusMessage::ReplyMessage)
        return Outcome::Opened;
    return meansAbsent(QDBusError(answer)) ? Outcome::Absent : Outcome::Refused;
}

} // namespace veltrano::runner
