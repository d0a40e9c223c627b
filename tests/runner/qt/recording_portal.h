#pragma once
// Stands in for the desktop portal on a test's private session bus: serves
// OpenURI of org.freedesktop.portal.OpenURI at /org/freedesktop/portal/desktop
// under the name org.freedesktop.portal.Desktop, records each call, and
// answers as its script says: with the request's handle and then the
// Response signals of org.freedesktop.portal.Request the script lists, with
// the portal's error (a refusal), or never (a portal that hangs). It runs on
// a thread of its own, so that a caller blocked on its answer on the test's
// thread gets one.
//
// The handle is the documented one, made from the caller's unique name and
// the options' "handle_token"; a portal that ignores the token (as older
// ones do), or is given none, answers with a handle of its own and, since
// the caller can only listen there once it has the answer, repeats its
// Responses until it goes.

#include "portal_url_opener.h"
#include "support/private_session_bus.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

namespace veltrano::test {

class RecordingPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")

public:
    struct Call {
        QString parentWindow;
        QString uri;
        QVariantMap options;
    };

    struct Response {
        uint code = 0;
        bool toAll = false;        // a broadcast, else sent to the caller alone
        bool anotherRequest = false; // on another request's handle of this caller
        bool fromAnotherClient = false; // sent by another client of the bus, not the portal
    };

    enum class Reply { Handle, Refuses, Never };
    struct Script {
        Reply reply = Reply::Handle;
        QList<Response> responses;
        bool ignoresToken = false;
    };
    static Script responds(uint code, bool toAll = false) { return {.responses = {{.code = code, .toAll = toAll}}}; }

    // Serves on `bus` until destroyed.
    RecordingPortal(PrivateSessionBus &bus, Script script) : _script(std::move(script))
    {
        moveToThread(&_thread);
        _thread.start();
        _connection = bus.connect(QStringLiteral("portal"));
        _impostor = bus.connect(QStringLiteral("impostor"));
        _served = _connection.registerObject(QLatin1String(runner::PortalUrlOpener::kObjectPath), this,
                                             QDBusConnection::ExportAllSlots) &&
                  _connection.registerService(QLatin1String(runner::PortalUrlOpener::kService));
    }
    ~RecordingPortal() override
    {
        // Its timers belong to its thread.
        QMetaObject::invokeMethod(
            this, [this] { qDeleteAll(findChildren<QTimer *>()); }, Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }

    bool served() const { return _served; }
    QList<Call> calls() const
    {
        QMutexLocker lock(&_mutex);
        return _calls;
    }

public Q_SLOTS:
    QDBusObjectPath OpenURI(const QString &parentWindow, const QString &uri, const QVariantMap &options)
    {
        {
            QMutexLocker lock(&_mutex);
            _calls << Call{parentWindow, uri, options};
        }
        if (_script.reply == Reply::Never)
            setDelayedReply(true);
        if (_script.reply == Reply::Refuses)
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotAllowed"), QStringLiteral("not allowed"));
        const QString caller = message().service();
        // Without a token of the caller's the portal makes one up, and the
        // caller learns the handle only from the answer.
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        const bool ownToken = _script.ignoresToken || token.isEmpty();
        const QString handle = handleOf(caller, ownToken ? QStringLiteral("portal_own") : token);
        if (_script.reply == Reply::Handle && !_script.responses.isEmpty()) {
            // After this slot has returned, and so after the reply.
            auto *responding = new QTimer(this);
            connect(responding, &QTimer::timeout, this, [this, responding, caller, handle, ownToken] {
                respond(caller, handle);
                if (!ownToken)
                    responding->deleteLater();
            });
            responding->start(ownToken ? 20 : 0);
        }
        return QDBusObjectPath(handle);
    }

private:
    // /org/freedesktop/portal/desktop/request/SENDER/TOKEN, SENDER the
    // unique name without ':' and with '.' made '_'.
    static QString handleOf(QString caller, const QString &token)
    {
        return QStringLiteral("/org/freedesktop/portal/desktop/request/") + caller.mid(1).replace('.', '_') + '/' +
               token;
    }

    void respond(const QString &caller, const QString &handle)
    {
        for (const Response &response : _script.responses) {
            const QString path = response.anotherRequest ? handleOf(caller, QStringLiteral("another")) : handle;
            const QString interface = QStringLiteral("org.freedesktop.portal.Request");
            QDBusMessage signal =
                response.toAll ? QDBusMessage::createSignal(path, interface, QStringLiteral("Response"))
                               : QDBusMessage::createTargetedSignal(caller, path, interface, QStringLiteral("Response"));
            signal << response.code << QVariantMap();
            (response.fromAnotherClient ? _impostor : _connection).send(signal);
        }
    }

    const Script _script;
    QDBusConnection _connection{QString()};
    QDBusConnection _impostor{QString()};
    bool _served = false;
    mutable QMutex _mutex;
    QList<Call> _calls;
    QThread _thread;
};

} // namespace veltrano::test
