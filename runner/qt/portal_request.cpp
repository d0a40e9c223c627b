#include "portal_request.h"

#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>

#include <cstdio>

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

// A token of this process's own for the handle: letters, digits and '_'
// only, as an object path element must be, and not one an earlier request
// of this connection used.
QString newToken()
{
    return QStringLiteral("veltrano_%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

} // namespace

QString PortalRequest::handleOf(const QString &uniqueName, const QString &token)
{
    QString sender = uniqueName;
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QLatin1String(kRequestPathPrefix) + sender + QLatin1Char('/') + token;
}

PortalRequest::PortalRequest(QDBusConnection bus, PortalUrlOpener::Done done, std::chrono::milliseconds answerTimeout,
                             std::chrono::milliseconds responseTimeout, QObject *owner)
    : QObject(owner), _bus(std::move(bus)), _done(std::move(done)), _answerTimeout(answerTimeout)
{
    _responseDeadline.setSingleShot(true);
    _responseDeadline.setInterval(responseTimeout);
    connect(&_responseDeadline, &QTimer::timeout, this, [this] { end(PortalUrlOpener::Outcome::Opened); });
}

PortalRequest::~PortalRequest()
{
    listenOn(QString());
}

void PortalRequest::listenOn(const QString &handle)
{
    if (handle == _handle)
        return;
    if (!_handle.isEmpty())
        _bus.disconnect(QLatin1String(PortalUrlOpener::kService), _handle, QLatin1String(kRequestInterface),
                        QStringLiteral("Response"), QStringLiteral("ua{sv}"), this, SLOT(response(uint,QVariantMap)));
    _handle = handle;
    if (!_handle.isEmpty())
        _bus.connect(QLatin1String(PortalUrlOpener::kService), _handle, QLatin1String(kRequestInterface),
                     QStringLiteral("Response"), QStringLiteral("ua{sv}"), this, SLOT(response(uint,QVariantMap)));
}

void PortalRequest::send(const QUrl &address)
{
    const QString token = newToken();
    // Listening before the call: the portal may answer the moment it has
    // the request.
    listenOn(handleOf(_bus.baseService(), token));
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(PortalUrlOpener::kService),
                                                       QLatin1String(PortalUrlOpener::kObjectPath),
                                                       QLatin1String(PortalUrlOpener::kInterface),
                                                       QStringLiteral("OpenURI"));
    // No parent window (the portal then shows its own).
    call << QString() << address.toString(QUrl::FullyEncoded)
         << QVariantMap{{QStringLiteral("handle_token"), token}};
    // The bus library ends the wait for the reply: past the timeout the call
    // finishes with NoReply, so every request has an outcome.
    auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call, int(_answerTimeout.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        answered(watcher->reply());
    });
}

void PortalRequest::answered(const QDBusMessage &reply)
{
    if (_ended)
        return;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QDBusError error(reply);
        if (meansUnanswered(error))
            end(PortalUrlOpener::Outcome::Unanswered);
        else
            end(meansAbsent(error) ? PortalUrlOpener::Outcome::Absent : PortalUrlOpener::Outcome::Refused);
        return;
    }
    // A portal that did not take the token names the handle it made; a reply
    // without one leaves the handle the token gave.
    const QDBusPendingReply<QDBusObjectPath> handle(reply);
    if (handle.isValid() && !handle.value().path().isEmpty())
        listenOn(handle.value().path());
    _responseDeadline.start();
}

void PortalRequest::response(uint code, const QVariantMap &)
{
    if (_ended)
        return;
    if (code != 0)
        std::fprintf(stderr, "veltrano: the desktop portal did not open a web address (response %u)\n", code);
    end(code == 0 ? PortalUrlOpener::Outcome::Opened : PortalUrlOpener::Outcome::NotOpened);
}

void PortalRequest::end(PortalUrlOpener::Outcome outcome)
{
    _ended = true;
    _responseDeadline.stop();
    listenOn(QString());
    deleteLater();
    // Last: the caller may go on to start another request from here.
    const PortalUrlOpener::Done done = std::move(_done);
    done(outcome);
}

} // namespace veltrano::runner
