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
    return QDesktopServices::openUrl(address);
}

} // namespace veltrano::runner
