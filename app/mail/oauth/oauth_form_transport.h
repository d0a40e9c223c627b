#pragma once
// The HTTPS form POST to a provider's token endpoint (RFC 6749 section 4.1.3
// and section 6): https only, no redirects, a deadline per wait and a 64 KiB
// cap on the answer, and the mapping of the provider's answers to
// OAuthFailure values.

#include "core/json.h"

#include <QCoroTask>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <utility>

namespace veltrano {

// Form fields in the order they are sent.
using OAuthForm = QList<std::pair<QString, QString>>;

class OAuthFormTransport {
public:
    virtual ~OAuthFormTransport() = default;
    // The JSON object of a plain 200 answer; every other outcome is an
    // OAuthFailure.
    virtual QCoro::Task<json::Json> post(QUrl uri, OAuthForm form) const = 0;
};

struct OAuthTransportLimits {
    std::chrono::milliseconds connect{20'000};
    std::chrono::milliseconds head{20'000};  // sending the request and receiving the response head
    std::chrono::milliseconds chunk{20'000}; // silence between body chunks
    // The whole exchange, so a server that trickles its answer cannot hold
    // a sign-in open.
    std::chrono::milliseconds total{60'000};
};

class IoOAuthFormTransport : public OAuthFormTransport {
public:
    // The trust of the service settings in force.
    IoOAuthFormTransport();
    explicit IoOAuthFormTransport(QSslConfiguration tls, OAuthTransportLimits limits = {})
        : _tls(std::move(tls)), _limits(limits)
    {
    }

    // Fails with OAuthFailure:
    //  - "The provider sign-in service is not secure." for a URI that is not
    //    https or carries user information (nothing is sent);
    //  - "The provider response was too large." past 65,536 bytes;
    //  - "The provider did not renew mail sign-in." for any answer but a plain
    //    200, with the provider's RFC 6749 error code or "http_<status>";
    //  - "The provider returned invalid sign-in data." for a 200 whose JSON is
    //    not an object;
    //  - "The provider sign-in service is unavailable." for connection, TLS
    //    and deadline failures and a 200 that is not UTF-8 JSON.
    // The provider's error_description is never kept or shown.
    QCoro::Task<json::Json> post(QUrl uri, OAuthForm form) const override;

private:
    QSslConfiguration _tls;
    OAuthTransportLimits _limits;
};

} // namespace veltrano
