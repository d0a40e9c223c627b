#include "desktop_url_opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace veltrano::runner {

bool DesktopUrlOpener::open(const QString &url)
{
    const QUrl address(url, QUrl::StrictMode);
    const QString scheme = address.scheme();
    if (!address.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        address.host().isEmpty())
        return false;
    switch (_portal.open(address)) {
    case PortalUrlOpener::Outcome::Opened:
        return true;
    case PortalUrlOpener::Outcome::Refused:
        return false;
    case PortalUrlOpener::Outcome::Absent:
        break;
    }
    return QDesktopServices::openUrl(address);
}

} // namespace veltrano::runner
