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
    return openReporting(url, [](bool) {});
}

bool DesktopUrlOpener::openReporting(const QString &url, Outcome outcome)
{
    const QUrl address(url, QUrl::StrictMode);
    const QString scheme = address.scheme();
    if (!address.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        address.host().isEmpty())
        return false;
    const bool sent = _portal.open(address, [address, outcome](PortalUrlOpener::Outcome answer) {
        switch (answer) {
        case PortalUrlOpener::Outcome::Opened:
            outcome(true);
            return;
        case PortalUrlOpener::Outcome::Refused:
            std::fprintf(stderr, "veltrano: the desktop portal refused to open a web address\n");
            outcome(false);
            return;
        case PortalUrlOpener::Outcome::Unanswered:
        case PortalUrlOpener::Outcome::Absent:
            outcome(openOnDesktop(address));
            return;
        }
    });
    if (sent)
        return true;
    if (!openOnDesktop(address))
        return false;
    outcome(true);
    return true;
}

} // namespace veltrano::runner
