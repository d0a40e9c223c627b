#pragma once
// One HTTPS exchange with a provider's OAuth service (token or
// user-information endpoint): the caller's limits and trust, a 64 KiB cap
// on the answer, and the mapping of transport failures to the caller's
// OAuthFailure sentences. Any status comes back as a value.

#include "core/net/https_request.h"
#include "mail/oauth/oauth_failure.h"
#include "mail/oauth/oauth_form_transport.h"

#include <QCoroTask>

#include <functional>

namespace veltrano {

struct OAuthExchangeFailures {
    // The answer passed 65,536 bytes; its status is known.
    std::function<OAuthFailure(int status)> tooLarge;
    // Connection, TLS and deadline failures.
    std::function<OAuthFailure()> unreachable;
};

inline constexpr qint64 kMaxOAuthResponseBytes = 65'536;

// Sends `request` with `limits`, `tls` and the byte cap set on it.
QCoro::Task<net::HttpsResponse> sendOAuthExchange(net::HttpsRequest request, OAuthTransportLimits limits,
                                                  QSslConfiguration tls, OAuthExchangeFailures failures);

} // namespace veltrano
