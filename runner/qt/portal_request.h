#pragma once
// One OpenURI request to the desktop portal, from the call to its outcome.
//
// The portal's reply to OpenURI is only the handle of a request object; what
// became of the address comes later, as the signal Response of the interface
// org.freedesktop.portal.Request on that handle: 0 done, 1 cancelled by the
// person (the application chooser dismissed), 2 ended another way (nothing
// could open the address). The handle is known before the call: the caller
// passes "handle_token" in the options, and the portal makes it
//     /org/freedesktop/portal/desktop/request/SENDER/TOKEN
// where SENDER is the caller's unique bus name without its ':' and with
// each '.' made '_'. Response is listened for on that path before the call
// goes out, so an answer that comes at once is not missed; a portal that
// answers with another handle (older ones ignore the token) is followed
// there. Only Response signals sent by the owner of the portal's bus name
// count: any other client of the bus can send a signal on any path.
//
// States, one way only:
//     sent   --reply: handle-->            taken
//     sent   --reply: error / no reply-->  ended (Refused, Unanswered, Absent)
//     sent, taken --Response-->            ended (Opened, NotOpened)
//     taken  --response deadline-->        ended (Opened: taken, and no word
//                                          against it)
// The outcome is reported once, on entering "ended"; the object then
// deletes itself. Its owner may delete it earlier: nothing is reported.

#include "portal_url_opener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

namespace veltrano::runner {

class PortalRequest : public QObject {
    Q_OBJECT

public:
    static constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
    static constexpr char kRequestPathPrefix[] = "/org/freedesktop/portal/desktop/request/";

    // The handle the portal gives a request of `uniqueName` (":1.42") with
    // `token`.
    static QString handleOf(const QString &uniqueName, const QString &token);

    PortalRequest(QDBusConnection bus, PortalUrlOpener::Done done, std::chrono::milliseconds answerTimeout,
                  std::chrono::milliseconds responseTimeout, QObject *owner);
    ~PortalRequest() override;

    // Listens for the Response and sends the call for `address`.
    void send(const QUrl &address);

private Q_SLOTS:
    void response(uint code, const QVariantMap &results);

private:
    void listenOn(const QString &handle);
    void answered(const QDBusMessage &reply);
    void end(PortalUrlOpener::Outcome outcome);

    QDBusConnection _bus;
    PortalUrlOpener::Done _done;
    std::chrono::milliseconds _answerTimeout;
    QTimer _responseDeadline;
    // The handle whose Response is listened for; empty once ended.
    QString _handle;
    bool _ended = false;
};

} // namespace veltrano::runner
