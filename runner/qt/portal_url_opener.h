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
// Outcomes: Opened (the portal took the request), Refused (the portal is
// there and answered with an error, or did not answer in time) and Absent
// (no session bus, or nothing on it serves OpenURI), which alone lets the
// caller try another way.

#include <QDBusConnection>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace veltrano::runner {

class PortalUrlOpener {
public:
    static constexpr char kService[] = "org.freedesktop.portal.Desktop";
    static constexpr char kObjectPath[] = "/org/freedesktop/portal/desktop";
    static constexpr char kInterface[] = "org.freedesktop.portal.OpenURI";
    // The portal answers at once with the handle of the request; the user's
    // choice of application comes later and is not waited for.
    static constexpr std::chrono::milliseconds kAnswerTimeout{10'000};

    enum class Outcome { Opened, Refused, Absent };

    // The bus is asked for at the first address and kept.
    explicit PortalUrlOpener(std::function<QDBusConnection()> connectBus) : _connectBus(std::move(connectBus)) {}

    Outcome open(const QUrl &address);

private:
    std::function<QDBusConnection()> _connectBus;
    std::optional<QDBusConnection> _bus;
};

} // namespace veltrano::runner
