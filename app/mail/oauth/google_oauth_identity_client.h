#pragma once
// Asks Google's user-information endpoint which mailbox a fresh access
// token belongs to. Only a verified address is accepted: the sign-in names
// the account after what Google reports, never after what the user typed.

#include <QCoroTask>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>

namespace veltrano {

struct GoogleOAuthIdentity {
    QString email; // the verified mailbox address
};

struct GoogleIdentityLimits {
    std::chrono::milliseconds connect{20'000};
    std::chrono::milliseconds head{20'000};
    std::chrono::milliseconds chunk{20'000}; // silence between body chunks
};

class IoGoogleOAuthIdentityClient {
public:
    static constexpr qint64 kMaxResponseBytes = 65'536;
    static constexpr qsizetype kMaxToken = 16'384;

    // The endpoint and trust of the service settings in force.
    IoGoogleOAuthIdentityClient();
    IoGoogleOAuthIdentityClient(QUrl endpoint, QSslConfiguration tls, GoogleIdentityLimits limits = {})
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
    GoogleIdentityLimits _limits;
};

} // namespace veltrano
