/*
 * Sends the two token grants as form posts through the injected transport and turns the JSON
 * answer into tokens. exchangeCode and refresh each check their inputs, build a form, add provider
 * fields through addProviderFields, post to the provider's token endpoint and pass the decoded
 * answer to tokens(). tokens() checks every member and turns expires_in into an absolute expiry
 * using the injected clock. refresh hands tokens() the refresh token it sent, so an answer without
 * one keeps it; exchangeCode hands it none, so a code grant whose answer lacks a refresh token
 * fails.
 */
#include "mail/oauth/oauth_token_client.h"

#include "core/white_space.h"
#include "mail/oauth/id_token_addresses.h"
#include "mail/oauth/oauth_failure.h"
#include "mail/oauth/public_client.h"
#include "platform/clock.h"

namespace veltrano {

namespace {

// One message for every malformed answer, whichever member was at fault.
OAuthFailure invalidData()
{
    return OAuthFailure(QStringLiteral("The provider returned invalid sign-in data."));
}

// A string member of 1 to 16,384 characters, or nullopt when absent or
// null; anything else is invalid.
std::optional<QString> tokenMember(const json::Json &response, const char *name)
{
    // tokens() checks that the response is an object before calling this.
    const auto found = response.find(name);
    if (found == response.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string())
        throw invalidData();
    const QString value = QString::fromStdString(found->get_ref<const std::string &>());
    // Sizes count UTF-16 units. An empty string is invalid, unlike an absent member, and 16,385
    // units is too long.
    if (value.isEmpty() || value.size() > OAuthTokenClient::kMaxToken)
        throw invalidData();
    return value;
}

// "scope" for every provider but Google, which takes the scopes of the
// authorization only; the Google desktop client secret for Google only.
void addProviderFields(OAuthForm &form, const OAuthProviderConfiguration &provider, const QString &clientSecret)
{
    // With an empty secret, Google is sent neither field.
    if (!provider.isGoogle())
        form.append({QStringLiteral("scope"), provider.scopes.join(QLatin1Char(' '))});
    else if (!clientSecret.isEmpty())
        form.append({QStringLiteral("client_secret"), clientSecret});
}

} // namespace

OAuthTokenClient::OAuthTokenClient() : OAuthTokenClient(std::make_shared<IoOAuthFormTransport>(), Clock::system()) {}

// _clock is kept as a reference, so the clock passed in must outlive this client.
OAuthTokenClient::OAuthTokenClient(std::shared_ptr<const OAuthFormTransport> transport, const Clock &clock)
    : _transport(std::move(transport)), _clock(clock)
{
}

QCoro::Task<CodeGrantTokens> OAuthTokenClient::exchangeCode(QString clientId, QString code, QString codeVerifier,
                                                                OAuthProviderConfiguration provider, QUrl redirectUri,
                                                                QString clientSecret) const
{
    // All checks throw before anything is posted, with the client and redirect checked first.
    validatePublicClient(clientId, redirectUri);
    // The verifier has only a lower bound here; 42 characters fails and 43 passes.
    if (code.isEmpty() || code.size() > kMaxCode || codeVerifier.size() < kMinCodeVerifier)
        throw OAuthFailure(QStringLiteral("The mail sign-in code is invalid."));
    // Only Google is sent the secret, so only Google's secret length is checked; for other
    // providers it is ignored.
    if (provider.isGoogle() && clientSecret.size() > kMaxClientSecret)
        throw OAuthFailure(QStringLiteral("The mail sign-in configuration is invalid."));

    OAuthForm form{
        {QStringLiteral("client_id"), clientId},
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), code},
        {QStringLiteral("redirect_uri"), redirectUri.toString(QUrl::FullyEncoded)},
        {QStringLiteral("code_verifier"), codeVerifier},
    };
    addProviderFields(form, provider, clientSecret);
    // Transport failures pass on unchanged.
    const json::Json response = co_await _transport->post(provider.tokenEndpoint, std::move(form));
    // No previous refresh token is given, so an answer without refresh_token throws invalidData.
    CodeGrantTokens grant{tokens(response), {}};
    // An ID token that cannot be read names nobody; the grant itself stands.
    const auto idToken = response.find("id_token");
    if (idToken != response.end() && idToken->is_string())
        grant.signedInAddresses = idTokenAddresses(QString::fromStdString(idToken->get_ref<const std::string &>()));
    co_return grant;
}

QCoro::Task<ProviderOAuthTokens> OAuthTokenClient::refresh(QString clientId, OAuthProviderConfiguration provider,
                                                           QString refreshToken, QString clientSecret) const
{
    // Built once and thrown by both checks, so callers cannot tell which input was rejected.
    const OAuthFailure cannotRenew(QStringLiteral("The saved mail sign-in cannot be renewed."));
    // There is no redirect URI in this grant, so only the client id's blankness is checked, after
    // trimming.
    if (trimWhiteSpace(clientId).isEmpty() || refreshToken.isEmpty() || refreshToken.size() > kMaxToken)
        throw cannotRenew;
    if (provider.isGoogle() && clientSecret.size() > kMaxClientSecret)
        throw cannotRenew;

    OAuthForm form{
        {QStringLiteral("client_id"), clientId},
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), refreshToken},
    };
    addProviderFields(form, provider, clientSecret);
    const json::Json response = co_await _transport->post(provider.tokenEndpoint, std::move(form));
    // A new refresh_token in the answer replaces the one sent; an absent or null one keeps it.
    co_return tokens(response, refreshToken);
}

ProviderOAuthTokens OAuthTokenClient::tokens(const json::Json &response, const QString &previousRefreshToken) const
{
    // An array or string answer is rejected before any member lookup.
    if (!response.is_object())
        throw invalidData();
    const auto access = tokenMember(response, "access_token");
    if (!access)
        throw invalidData();
    // An invalid refresh_token has already thrown in tokenMember. An empty result only happens
    // when it is absent and no previous token was given.
    const QString refresh = tokenMember(response, "refresh_token").value_or(previousRefreshToken);
    if (refresh.isEmpty())
        throw invalidData();

    const auto type = response.find("token_type");
    // "Bearer" and "BEARER" pass; "mac" or a missing member fails.
    if (type == response.end() || !type->is_string()
        || QString::fromStdString(type->get_ref<const std::string &>()).compare(QLatin1String("bearer"), Qt::CaseInsensitive) != 0)
        throw invalidData();

    // A JSON integer: "3600" (text) and 3600.0 (a fraction) are refused.
    const auto expiresIn = response.find("expires_in");
    if (expiresIn == response.end() || !expiresIn->is_number_integer())
        throw invalidData();
    qint64 seconds = 0;
    // Positive integers are held as unsigned. The bound is checked before the cast so that a value
    // such as 2^63 cannot wrap to a negative qint64. Negative values take the signed branch and
    // fail the minimum below.
    if (expiresIn->is_number_unsigned()) {
        const auto value = expiresIn->get<std::uint64_t>();
        if (value > std::uint64_t(kMaxExpiresIn))
            throw invalidData();
        seconds = qint64(value);
    } else {
        seconds = expiresIn->get<std::int64_t>();
    }
    // 3600 passes; 59 and 86,401 fail.
    if (seconds < kMinExpiresIn || seconds > kMaxExpiresIn)
        throw invalidData();

    // The expiry is absolute, in epoch seconds; with now = 1,000 and expires_in 3600 it is 4,600.
    return ProviderOAuthTokens{*access, refresh, _clock.now().toSecsSinceEpoch() + seconds};
}

} // namespace veltrano
