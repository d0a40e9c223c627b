#include "portal_url_opener.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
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

// The errors that say no answer came: the wait for it ended (the bus
// library's own deadline for the call), or the portal left the bus without
// giving one.
bool meansUnanswered(const QDBusError &error)
{
    return error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout;
}

PortalUrlOpener::Outcome outcomeOf(const QDBusPendingCall &answer)
{
    if (!answer.isError())
        return PortalUrlOpener::Outcome::Opened;
    if (meansUnanswered(answer.error()))
        return PortalUrlOpener::Outcome::Unanswered;
    return meansAbsent(answer.error()) ? PortalUrlOpener::Outcome::Absent : PortalUrlOpener::Outcome::Refused;
}

} // namespace

bool PortalUrlOpener::open(const QUrl &address, Done done)
{
    if (!_bus)
        _bus = _connectBus();
    if (!_bus->isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kObjectPath),
                                                       QLatin1String(kInterface), QStringLiteral("OpenURI"));
    // No parent window (the portal then shows its own), no options.
    call << QString() << address.toString(QUrl::FullyEncoded) << QVariantMap();
    // The bus library ends the wait: past the timeout the call finishes with
    // NoReply, so every request has an outcome and its watcher is freed.
    auto *watcher = new QDBusPendingCallWatcher(_bus->asyncCall(call, int(_answerTimeout.count())));
    ++*_waiting;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, done = std::move(done), waiting = _waiting] {
                         watcher->deleteLater();
                         done(outcomeOf(*watcher));
                         --*waiting;
                     });
    return true;
}

} // namespace veltrano::runner
