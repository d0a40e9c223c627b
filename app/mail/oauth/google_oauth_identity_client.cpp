/*
 * Finds out which verified mailbox a Google access token belongs to. It sends one GET with the
 * bearer token to the user-information endpoint, then runs a chain of checks on the answer. Each
 * way the answer can fall short maps to one of a few user-facing OAuthFailures. The default
 * constructor takes the endpoint and trust from the service settings in force. read() either
 * yields a checked address or throws; it never returns a partial identity.
 */
#include "mail/oauth/google_oauth_identity_client.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/service_settings.h"
#include "core/text_checks.h"
#include "mail/oauth/oauth_failure.h"
#include "mail/oauth/oauth_https_exchange.h"

namespace veltrano {

namespace {

OAuthFailure identityFailure(const char *sentence)
{
    return OAuthFailure(QString::fromLatin1(sentence));
}

OAuthFailure unreadable()
{
    return identityFailure("Google account details could not be read. Check the connection and try again.");
}

OAuthFailure unidentified()
{
    return identityFailure("Google could not identify the selected mailbox. Try sign-in again.");
}

OAuthFailure invalidAccountData()
{
    return identityFailure("Google returned invalid account data.");
}

} // namespace

IoGoogleOAuthIdentityClient::IoGoogleOAuthIdentityClient()
{
    const ServiceSettings settings = ServiceSettings::current();
    _endpoint = ServiceSettings::endpoint(settings.googleApi, QStringLiteral("/oauth2/v2/userinfo"));
    _tls = settings.tls;
}

QCoro::Task<GoogleOAuthIdentity> IoGoogleOAuthIdentityClient::read(QString accessToken) const
{
    // An empty or oversized token fails here, so no request is made for it.
    if (accessToken.isEmpty() || accessToken.size() > kMaxToken)
        throw identityFailure("Google returned invalid sign-in data.");

    net::HttpsRequest request;
    request.url = _endpoint;
    request.headers = {{"authorization", "Bearer " + accessToken.toUtf8()}, {"Accept", "application/json"}};
    // Once the head has arrived, a refusal stays a refusal whatever its size.
    OAuthExchangeFailures failures{
        [](int status) { return status == 200 ? invalidAccountData() : unidentified(); },
        unreadable,
    };
    // `failures` tells the exchange what to throw: the first entry picks by status (200 gives
    // invalid account data, any other status gives unidentified), and the second covers an
    // exchange that could not be read.
    const net::HttpsResponse response = co_await sendOAuthExchange(std::move(request), _limits, _tls, failures);
    // A non-200 answer that got through the exchange is still a refusal of the token.
    if (response.status != 200)
        throw unidentified();

    const std::optional<QString> text = encoding::decodeUtf8(response.body);
    if (!text)
        throw unreadable();
    json::Json document;
    try {
        // A parse error means the body was not JSON, which the user sees as unreadable rather than
        // invalid.
        document = json::parse(*text);
    } catch (const FormatError &) {
        throw unreadable();
    }
    if (!document.is_object())
        throw invalidAccountData();

    const json::Json &email = json::memberOrNull(document, "email");
    const json::Json &verified = json::memberOrNull(document, "verified_email");
    // verified_email must be the JSON boolean true. A missing member, a string "true" or false all
    // fail with the same sentence.
    if (!email.is_string() || !verified.is_boolean() || !verified.get<bool>())
        throw identityFailure("Google did not return a verified mailbox address.");
    const QString address = QString::fromStdString(email.get_ref<const std::string &>());
    // A verified value that is not shaped like an address is refused the same way as an unverified
    // one.
    if (!isMailAddressShape(address))
        throw identityFailure("Google did not return a verified mailbox address.");
    co_return GoogleOAuthIdentity{address};
}

} // namespace veltrano
