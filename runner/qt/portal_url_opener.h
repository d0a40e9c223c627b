#pragma once
// Opens a web address through the desktop portal: the method OpenURI of the
// interface org.freedesktop.portal.OpenURI, on the object
// /org/freedesktop/portal/desktop of the bus name
// org.freedesktop.portal.Desktop. The address travels in a message on the
// user's session bus and the portal starts the browser, so it never stands
// on a command line: xdg-open's arguments, and those of a browser it
// starts, can be read by every local user, and a sign-in's address carries
// its state and PKCE challenge.
//
// The request never holds up the calling thread (the UI's): open() sends it
// and returns, and the outcome comes later, on that thread, once
// (PortalRequest): Opened (the portal's Response said done), NotOpened (its
// Response said cancelled or ended otherwise), Refused (the portal is there
// and answered the call with an error), Unanswered (no answer within the
// answer timeout) or Absent (nothing on the bus serves OpenURI). Unanswered
// and Absent let the caller try another way; a refusal or a Response is the
// portal's word and is not gone around.

#include <QDBusConnection>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace veltrano::runner {

class PortalUrlOpener {
public:
    static constexpr char kService[] = "org.freedesktop.portal.Desktop";
    static constexpr char kObjectPath[] = "/org/freedesktop/portal/desktop";
    static constexpr char kInterface[] = "org.freedesktop.portal.OpenURI";
    // The portal answers the call at once with the handle of the request.
    static constexpr std::chrono::milliseconds kAnswerTimeout{10'000};
    // Its Response may wait for the person to choose an application; past
    // this, a request that was taken counts as opened, since no word
    // against it came, and is let go.
    static constexpr std::chrono::milliseconds kResponseTimeout{std::chrono::minutes(15)};

    enum class Outcome { Opened, NotOpened, Refused, Unanswered, Absent };
    using Done = std::function<void(Outcome)>;

    // The bus is asked for at the first address and kept.
    explicit PortalUrlOpener(std::function<QDBusConnection()> connectBus,
                             std::chrono::milliseconds answerTimeout = kAnswerTimeout,
                             std::chrono::milliseconds responseTimeout = kResponseTimeout)
        : _connectBus(std::move(connectBus)), _answerTimeout(answerTimeout), _responseTimeout(responseTimeout)
    {
    }

    // Sends the request for `address`; `done` gets its outcome later. False,
    // with nothing sent and `done` dropped, when there is no session bus.
    // Requests still open when this object goes are dropped unheard.
    bool open(const QUrl &address, Done done);
    // Requests sent whose outcome has not come yet.
    int waiting() const { return *_waiting; }

private:
    std::function<QDBusConnection()> _connectBus;
    std::chrono::milliseconds _answerTimeout;
    std::chrono::milliseconds _responseTimeout;
    std::optional<QDBusConnection> _bus;
    std::shared_ptr<int> _waiting = std::make_shared<int>(0);
    // Owns the requests in flight.
    std::unique_ptr<QObject> _requests = std::make_unique<QObject>();
};

} // namespace veltrano::runner
