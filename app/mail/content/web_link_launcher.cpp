/*
 * Opens a link only after its text form passes the URL gate again, handing the platform the gate's
 * text.
 */
#include "mail/content/web_link_launcher.h"

#include "mail/content/url_gate.h"
#include "platform/url_opener.h"

namespace veltrano::content {

bool WebLinkLauncher::open(const QUrl &url) const
{
    const std::optional<QUrl> vetted = safeWebUrl(webUrlText(url));
    if (!vetted)
        return false;
    return _opener.open(webUrlText(*vetted));
}

} // namespace veltrano::content
