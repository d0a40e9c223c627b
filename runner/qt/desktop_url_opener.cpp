#include "desktop_url_opener.h"

#include <QDesktopServices>
#include <QUrl>

#include <cstdio>

namespace veltrano::runner {

namespace {

bool openOnDesktop(const QUrl &address)
{
    if (QDesktopServices::openUrl(address))
        return true;
    std::fprintf(stderr, "veltrano: the desktop could not open a web address\n");
    return false;
}

} // namespace

bool DesktopUrlOpener::open(const QString &url)
{
    const QUrl address(url, QUrl::StrictMode);
    const QString scheme = address.scheme();
    if (!address.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        address.host().isEmpty())
        return false;
    const bool sent = _portal.open(address, [address](PortalUrlOpener::Outcome outcome) {
        switch (outcome) {
        case PortalUrlOpener::Outcome::Opened:
            return;
        case PortalUrlOpener::Outcome::Refused:
            std::fprintf(stderr, "veltrano: the desktop portal refused to open a web address\n");
            return;
        case PortalUrlOpener::Outcome::Unanswered:
        case PortalUrlOpener::Outcome::Absent:
            openOnDesktop(address);
            return;
        }
    });
    return sent || openOnDesktop(address);
}

} // namespace veltrano::runner
