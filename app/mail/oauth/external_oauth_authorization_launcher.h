#pragma once
// Opens a provider's authorization page in the user's default browser
// (RFC 8252 section 6: native apps use an external user agent, never an
// embedded one). The address passes the application's single URL gate
// before it is handed to the URL opener.

#include "platform/url_opener.h"

#include <QUrl>

namespace veltrano {

class ExternalOAuthAuthorizationLauncher {
public:
    // The opener must outlive the launcher.
    explicit ExternalOAuthAuthorizationLauncher(UrlOpener &opener) : _opener(&opener) {}

    // True when the browser was asked to open the page; false when the
    // address is refused or the opener could not open it. After true,
    // `outcome` hears once whether the page did open, possibly after the
    // caller is gone (UrlOpener::openReporting). A platform failure of the
    // opener passes on.
    bool launch(const QUrl &uri, UrlOpener::Outcome outcome) const;

private:
    UrlOpener *_opener;
};

} // namespace veltrano
