#pragma once
// Asks Google's user-information endpoint which mailbox a fresh access
// token belongs to. Only a verified address is accepted: the sign-in names
// the account after what Google reports, never after what the user typed.

#include "mail/oauth/oauth_form_transport.h"

#include <QCoroTask>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

namespace veltrano {

struct GoogleOAuthIdentity {
    QString email; // the verified mailbox address
};

class IoGoogleOAuthIdentityClient {
public:
    static constexpr qsizetype kMaxToken = 16'384;

    // The endpoint and trust of the service settings in force.
    IoGoogleOAuthIdentityClient();
    IoGoogleOAuthIdentityClient(QUrl endpoint, QSslConfiguration tls, OAuthTransportLimits limits = {})
        : _endpoint(std::move(endpoint)), _tls(std::move(tls)), _limits(limits)
    {
    }

    // GET of the endpoint with the bearer token, no redirects. OAuthFailure
    // (code "oauth_failure"):
    //  - "Google returned invalid sign-in data." for a token that is empty
    //    or over 16,384 characters (nothing is sent);
    //  - "Google could not identify the selected mailbox. Try sign-in
    //    again." for any status but 200;
    //  - "Google returned invalid account data." past 65,536 bytes, or for
    //    JSON that is not an object;
    //  - "Google did not return a verified mailbox address." unless "email"
    //    is an address and "verified_email" is exactly true;
    //  - "Google account details could not be read. Check the connection
    //    and try again." for connection, TLS and deadline failures and a
    //    body that is not UTF-8 JSON.
    QCoro::Task<GoogleOAuthIdentity> read(QString accessToken) const;

    const QUrl &endpoint() const { return _endpoint; }

private:
    QUrl _endpoint;
    QSslConfiguration _tls;
    OAuthTransportLimits _limits;
};

} // namespace veltrano
