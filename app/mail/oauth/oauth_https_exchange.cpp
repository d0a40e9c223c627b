/*
 * Sets the byte cap, limits and trust on a request, sends it, and turns transport exceptions into
 * the caller's failures. An oversized body passes its status on, while network and argument errors
 * both count as unreachable.
 */
#include "mail/oauth/oauth_https_exchange.h"

#include "core/errors.h"

namespace veltrano {

QCoro::Task<net::HttpsResponse> sendOAuthExchange(net::HttpsRequest request, OAuthTransportLimits limits,
                                                  QSslConfiguration tls, OAuthExchangeFailures failures)
{
    request.maxBodyBytes = kMaxOAuthResponseBytes;
    request.limits = {limits.connect, limits.head, limits.chunk, limits.total};
    request.tls = std::move(tls);
    try {
        co_return co_await net::sendHttps(std::move(request));
    } catch (const net::HttpsBodyTooLarge &tooLarge) {
        throw failures.tooLarge(tooLarge.status());
    } catch (const net::NetError &) {
        throw failures.unreachable();
    } catch (const ArgumentError &) {
        throw failures.unreachable();
    }
}

} // namespace veltrano
