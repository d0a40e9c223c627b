#include "desktop_url_opener.h"

#include <QUrl>

#include <cstdio>

namespace veltrano::runner {

bool DesktopUrlOpener::open(const QString &url)
{
    return openReporting(url, [](bool) {});
}

bool DesktopUrlOpener::openReporting(const QString &url, Outcome outcome)
{
    const QUrl address(url, QUrl::StrictMode);
    const QString scheme = address.scheme();
    if (!address.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        address.host().isEmpty())
        return false;
    const bool sent = _portal.open(address, [this, address, outcome](PortalUrlOpener::Outcome answer) {
        switch (answer) {
        case PortalUrlOpener::Outcome::Opened:
            outcome(true);
            return;
        case PortalUrlOpener::Outcome::NotOpened:
            outcome(false);
            return;
        case PortalUrlOpener::Outcome::Refused:
            std::fprintf(stderr, "veltrano: the desktop portal refused to open a web address\n");
            outcome(false);
            return;
        case PortalUrlOpener::Outcome::Unanswered:
        case PortalUrlOpener::Outcome::Absent:
            if (!_xdgOpen.open(address, outcome))
                outcome(false);
            return;
        }
    });
    return sent || _xdgOpen.open(address, std::move(outcome));
}

} // namespace veltrano::runner
