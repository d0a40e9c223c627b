/*
 * Passes the authorization address through the URL gate, then asks the opener to open it.
 */
#include "mail/oauth/external_oauth_authorization_launcher.h"

#include "mail/content/url_gate.h"

namespace veltrano {

bool ExternalOAuthAuthorizationLauncher::launch(const QUrl &uri, UrlOpener::Outcome outcome) const
{
    const std::optional<QUrl> vetted = content::safeWebUrl(uri.toString(QUrl::FullyEncoded));
    // A refused address returns false without calling the opener.
    return vetted && _opener->openReporting(content::webUrlText(*vetted), std::move(outcome));
}

} // namespace veltrano
