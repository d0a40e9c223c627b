#pragma once
// Stands in for the desktop portal on a test's private session bus: serves
// OpenURI of org.freedesktop.portal.OpenURI at /org/freedesktop/portal/desktop
// under the name org.freedesktop.portal.Desktop, records each call, and
// answers with a request handle, with the portal's error when told to
// refuse, or never (a portal that hangs). It runs on a thread of its own,
// so that a caller blocked on its answer on the test's thread gets one.

#include "portal_url_opener.h"
#include "support/private_session_bus.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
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

    enum class Answer { Opens, Refuses, Never };

    // Serves on `bus` until destroyed.
    RecordingPortal(PrivateSessionBus &bus, Answer answer) : _answer(answer)
    {
        moveToThread(&_thread);
        _thread.start();
        QDBusConnection connection = bus.connect(QStringLiteral("portal"));
        _served = connection.registerObject(QLatin1String(runner::PortalUrlOpener::kObjectPath), this,
                                            QDBusConnection::ExportAllSlots) &&
                  connection.registerService(QLatin1String(runner::PortalUrlOpener::kService));
    }
    ~RecordingPortal() override
    {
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
        if (_answer == Answer::Never)
            setDelayedReply(true);
        if (_answer == Answer::Refuses)
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotAllowed"), QStringLiteral("not allowed"));
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1_1/t1"));
    }

private:
    const Answer _answer;
    bool _served = false;
    mutable QMutex _mutex;
    QList<Call> _calls;
    QThread _thread;
};

} // namespace veltrano::test
