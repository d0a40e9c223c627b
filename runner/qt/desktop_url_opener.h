#pragma once
// The host's URL opener: the user's default browser, asked through the
// desktop portal where the session bus offers it (PortalUrlOpener: the
// address stays off every command line), else through QDesktopServices,
// which runs xdg-open on this platform. A portal that is there but refuses
// is not gone around; one that does not answer in time, or turns out not to
// serve OpenURI, is.
//
// open() never waits for the portal: it answers for the request, not for
// its outcome (true once the address went to the portal, or, without a
// session bus, once the desktop took it). A refusal that comes later, or a
// desktop that cannot open the address, is logged without the address (it
// may carry a sign-in's state), and nothing opens; openReporting() also
// hands that outcome to its caller. The portal's outcome comes once (the
// bus library ends an unanswered call, and drops an answer that comes
// after), so the desktop is asked at most once and the caller hears once.
//
// The application hands it only addresses that its link gate let through;
// it still opens nothing but an absolute http or https address with a host,
// so that no file, script or other program's scheme reaches the desktop
// from here whatever a caller passes.

#include "platform/url_opener.h"
#include "portal_url_opener.h"

namespace veltrano::runner {

class DesktopUrlOpener : public UrlOpener {
public:
    // The bus whose portal to ask, connected at the first address: the
    // session bus unless a test gives its own.
    explicit DesktopUrlOpener(
        std::function<QDBusConnection()> connectBus = [] { return QDBusConnection::sessionBus(); },
        std::chrono::milliseconds portalAnswerTimeout = PortalUrlOpener::kAnswerTimeout)
        : _portal(std::move(connectBus), portalAnswerTimeout)
    {
    }
    bool open(const QString &url) override;
    bool openReporting(const QString &url, Outcome outcome) override;
    PortalUrlOpener &portal() { return _portal; }

private:
    PortalUrlOpener _portal;
};

} // namespace veltrano::runner
