/*
 * Fetches one autoconfiguration document over HTTPS. read checks the URL, sends a GET with a
 * capped body size and the configured time limits, and turns any network failure, non-200 status
 * or encoded body into none before it decodes the body as UTF-8.
 */
#include "mail/autoconfig/autoconfig_http.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "core/net/https_request.h"
#include "core/service_settings.h"

namespace veltrano::autoconfig {

// The TLS trust is copied once, when the object is built; later changes to the service settings do
// not reach this instance.
AutoconfigHttp::AutoconfigHttp() : AutoconfigHttp(ServiceSettings::current().tls) {}

QCoro::Task<std::optional<QString>> AutoconfigHttp::read(QUrl uri) const
{
    // An empty fragment or query still counts as one.
    if (!uri.isValid() || uri.scheme() != QLatin1String("https") || uri.host().isEmpty() || !uri.userInfo().isEmpty()
        || uri.hasQuery() || uri.hasFragment())
        throw FormatError(QStringLiteral("Invalid configuration URL."));

    net::HttpsRequest request;
    request.url = uri;
    request.headers = {{"Accept", "application/xml, text/xml"}};
    request.maxBodyBytes = kMaxDocumentBytes;
    request.limits.connect = _limits.connect;
    // The head and each chunk get the whole total, so no phase has a tighter bound than the full
    // exchange.
    request.limits.head = _limits.total;
    request.limits.chunk = _limits.total;
    request.limits.total = _limits.total;
    request.tls = _tls;

    net::HttpsResponse response;
    try {
        response = co_await net::sendHttps(request);
    } catch (const net::NetError &) {
        co_return std::nullopt; // unreachable, refused, too slow or too large
    }
    if (response.status != 200)
        co_return std::nullopt;
    const auto encoding = response.header("content-encoding");
    // A missing header counts as identity. Any other value, gzip included, gives none, since
    // nothing here decompresses the body.
    if (encoding && encoding->toLower() != "identity")
        co_return std::nullopt;
    co_return encoding::decodeUtf8(response.body);
}

} // namespace veltrano::autoconfig
