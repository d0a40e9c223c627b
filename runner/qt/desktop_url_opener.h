#pragma once
// The host's URL opener: the user's default browser, asked through the
// desktop portal where the session bus offers it (PortalUrlOpener: the
// address stays off every command line), else through the desktop's
// xdg-open (XdgOpen). A portal that is there and refuses, or whose Response
// says the address was not opened, is not gone around; one that does not
// answer in time, or turns out not to serve OpenURI, is.
//
// open() never waits: it answers for the request, not for its outcome
// (true once the address went to the portal or xdg-open started). What
// became of it comes later, from the other side: the portal's Response or
// xdg-open's exit status. A failure is logged without the address (it may
// carry a sign-in's state), and openReporting() hands the outcome to its
// caller, once: the bus library ends an unanswered call and drops an answer
// that comes after, and a request hears only the first Response on its own
// handle, so the desktop is asked at most once.
//
// The application hands it only addresses that its link gate let through;
// it still opens nothing but an absolute http or https address with a host,
// so that no file, script or other program's scheme reaches the desktop
// from here whatever a caller passes.

#include "platform/url_opener.h"
#include "portal_url_opener.h"
#include "xdg_open.h"

namespace veltrano::runner {

struct DesktopUrlOpenerWaits {
    std::chrono::milliseconds portalAnswer = PortalUrlOpener::kAnswerTimeout;
    std::chrono::milliseconds portalResponse = PortalUrlOpener::kResponseTimeout;
    std::chrono::milliseconds xdgOpenSettle = XdgOpen::kSettle;
};

class DesktopUrlOpener : public UrlOpener {
public:
    using Waits = DesktopUrlOpenerWaits;

    // The bus whose portal to ask, connected at the first address: the
    // session bus unless a test gives its own.
    explicit DesktopUrlOpener(
        std::function<QDBusConnection()> connectBus = [] { return QDBusConnection::sessionBus(); }, Waits waits = {})
        : _xdgOpen(waits.xdgOpenSettle), _portal(std::move(connectBus), waits.portalAnswer, waits.portalResponse)
    {
    }
    bool open(const QString &url) override;
    bool openReporting(const QString &url, Outcome outcome) override;
    PortalUrlOpener &portal() { return _portal; }
    XdgOpen &xdgOpen() { return _xdgOpen; }

private:
    // Declared before the portal, so destroyed after it: a portal request
    // that ends may start xdg-open.
    XdgOpen _xdgOpen;
    PortalUrlOpener _portal;
};

} // namespace veltrano::runner
