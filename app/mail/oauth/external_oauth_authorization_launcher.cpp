#include "mail/oauth/external_oauth_authorization_launcher.h"

#include "mail/content/url_gate.h"
#include "platform/url_opener.h"

namespace veltrano {

bool ExternalOAuthAuthorizationLauncher::launch(const QUrl &uri) const
{
    const std::optional<QUrl> vetted = content::safeWebUrl(uri.toString(QUrl::FullyEncoded));
    return vetted && _opener->open(content::webUrlText(*vetted));
}

} // namespace veltrano
