#pragma once
// The two OAuth 2.0 grants of a public client: the authorization code with
// PKCE (RFC 6749 section 4.1, RFC 7636) and the refresh token (RFC 6749
// section 6), with the strict check of every token response. Keeps no state
// but its transport and clock.

#include "core/json.h"
#include "mail/oauth/oauth_form_transport.h"
#include "mail/oauth/oauth_provider_configuration.h"
#include "domain/provider_oauth_tokens.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace veltrano {

// The tokens of a code grant, and the addresses that an OpenID Connect ID
// token in the same answer names for the account that signed in (none
// without one).
struct CodeGrantTokens : ProviderOAuthTokens {
    QStringList signedInAddresses;
};

class Clock;

class OAuthTokenClient {
public:
    static constexpr qsizetype kMaxToken = 16'384;
    static constexpr qsizetype kMaxCode = 8'192;
    static constexpr qsizetype kMinCodeVerifier = 43;
    static constexpr qsizetype kMaxClientSecret = 512;
    static constexpr qint64 kMinExpiresIn = 60;
    static constexpr qint64 kMaxExpiresIn = 86'400;

    // Over IoOAuthFormTransport with the service settings in force and the
    // system clock.
    OAuthTokenClient();
    OAuthTokenClient(std::shared_ptr<const OAuthFormTransport> transport, const Clock &clock);

    // Code for tokens. Checks the client, the code (1 to 8,192 characters)
    // and the verifier (at least 43) before anything is sent; the response
    // must carry a refresh token. The client secret is sent to Google only.
    // The addresses of an ID token in the answer are read where it has one.
    QCoro::Task<CodeGrantTokens> exchangeCode(QString clientId, QString code, QString codeVerifier,
                                                  OAuthProviderConfiguration provider, QUrl redirectUri,
                                                  QString clientSecret = {}) const;

    // Refresh token for new tokens; a response without a refresh token keeps
    // the one sent.
    QCoro::Task<ProviderOAuthTokens> refresh(QString clientId, OAuthProviderConfiguration provider,
                                             QString refreshToken, QString clientSecret = {}) const;

    // The tokens of a decoded token response: access and refresh tokens of
    // 1 to 16,384 characters (an absent or null refresh token is replaced by
    // `previousRefreshToken`), token type "bearer" in any letter case, and
    // expires_in a JSON integer from 60 to 86,400. Otherwise OAuthFailure
    // "The provider returned invalid sign-in data.".
    ProviderOAuthTokens tokens(const json::Json &response, const QString &previousRefreshToken = {}) const;

private:
    std::shared_ptr<const OAuthFormTransport> _transport;
    const Clock &_clock;
};

} // namespace veltrano
