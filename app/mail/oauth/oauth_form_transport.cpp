/*
 * Posts a form to a token endpoint over HTTPS and turns the answer into a JSON object or an
 * OAuthFailure. The URI is checked before any request is built. The exchange helper applies the
 * limits and maps transport errors. Then the status and the decoded body decide the outcome.
 */
#include "mail/oauth/oauth_form_transport.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "core/service_settings.h"
#include "mail/oauth/oauth_failure.h"
#include "mail/oauth/oauth_https_exchange.h"

#include <array>

namespace veltrano {

namespace {

// RFC 6749 section 5.2.
constexpr std::array<const char *, 9> kTokenErrorCodes = {
    "invalid_request",      "invalid_client", "invalid_grant",           "unauthorized_client",
    "unsupported_grant_type", "invalid_scope", "access_denied", "temporarily_unavailable",
    "server_error",
};

OAuthFailure unavailable()
{
    return OAuthFailure(QStringLiteral("The provider sign-in service is unavailable."));
}

OAuthFailure notRenewed(const QString &code)
{
    return OAuthFailure(QStringLiteral("The provider did not renew mail sign-in."), code);
}

// application/x-www-form-urlencoded (UTF-8, fields in order). Everything but
// the RFC 3986 unreserved characters is percent-encoded, spaces included.
QByteArray formBody(const OAuthForm &form)
{
    QByteArray body;
    for (const auto &[name, value] : form) {
        if (!body.isEmpty())
            body += '&';
        // toPercentEncoding with no exclusions leaves only unreserved characters as they are, so
        // "a b" becomes "a%20b". Names and values get the same encoding.
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

// The provider's RFC 6749 error code, when the answer names one.
QString errorCode(const json::Json &answer, int status)
{
    if (answer.is_object()) {
        const auto found = answer.find("error");
        if (found != answer.end() && found->is_string()) {
            const std::string &error = found->get_ref<const std::string &>();
            // Only codes in the RFC list are copied. Any other error string, such as "custom",
            // falls back to "http_<status>", so a 400 gives "http_400".
            for (const char *code : kTokenErrorCodes) {
                if (error == code)
                    return QString::fromLatin1(code);
            }
        }
    }
    return QStringLiteral("http_%1").arg(status);
}

} // namespace

IoOAuthFormTransport::IoOAuthFormTransport() : IoOAuthFormTransport(ServiceSettings::current().tls) {}

QCoro::Task<json::Json> IoOAuthFormTransport::post(QUrl uri, OAuthForm form) const
{
    // An empty host is refused here as well.
    if (uri.scheme() != QLatin1String("https") || !uri.userInfo().isEmpty() || uri.host().isEmpty())
        throw OAuthFailure(QStringLiteral("The provider sign-in service is not secure."));

    net::HttpsRequest request;
    request.verb = "POST";
    request.url = uri;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                       {"Accept", "application/json"}};
    request.body = formBody(form);
    request.hasBody = true;
    OAuthExchangeFailures failures{
        [](int) { return OAuthFailure(QStringLiteral("The provider response was too large.")); },
        unavailable,
    };
    const net::HttpsResponse response = co_await sendOAuthExchange(std::move(request), _limits, _tls, failures);

    const bool plainOk = response.status == 200;
    json::Json answer;
    bool decoded = false;
    if (const auto text = encoding::decodeUtf8(response.body)) {
        try {
            answer = json::parse(*text);
            decoded = true;
        } catch (const FormatError &) {
        }
    }
    // A body that is not UTF-8 JSON counts as unavailable only on a 200. On any other status it is
    // a non-renewal with code "http_<status>", for example "http_503".
    if (!decoded) {
        if (plainOk)
            throw unavailable();
        throw notRenewed(QStringLiteral("http_%1").arg(response.status));
    }
    // Non-200 JSON is searched for an RFC error code even when it is not an object. In that case
    // errorCode falls back to the status.
    if (!plainOk)
        throw notRenewed(errorCode(answer, response.status));
    if (!answer.is_object())
        throw OAuthFailure(QStringLiteral("The provider returned invalid sign-in data."));
    co_return answer;
}

} // namespace veltrano
