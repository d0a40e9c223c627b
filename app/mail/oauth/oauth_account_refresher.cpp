/*
 * Keeps OAuth accounts' access tokens current. refreshIfNeeded returns the account untouched while
 * its token has time left, and otherwise refreshes it through the token client. Concurrent
 * refreshes of one account id share a single request: the first caller records a SharedOutcome in
 * _inFlight, and later callers await that outcome. refreshNow removes the entry before settling it
 * with the new account or the failure. The Microsoft and Google subclasses only fix the provider,
 * client secret and renewal message. The factories return null when the client id, or Google's
 * client secret, is blank after trimming.
 */
#include "mail/oauth/oauth_account_refresher.h"

#include "core/service_settings.h"
#include "core/white_space.h"
#include "mail/oauth/oauth_failure.h"
#include "platform/clock.h"

namespace veltrano {

ProviderOAuthAccountRefresher::ProviderOAuthAccountRefresher(Setup setup)
    : _clientId(std::move(setup.clientId))
    , _clientSecret(std::move(setup.clientSecret))
    , _provider(std::move(setup.provider))
    , _renewalMessage(std::move(setup.renewalMessage))
    , _tokenClient(std::move(setup.tokenClient))
    , _clock(*setup.clock)
{
}

bool ProviderOAuthAccountRefresher::supports(const ClientAccount &account) const
{
    return account.oauthProvider() == _provider.id;
}

QCoro::Task<ClientAccount> ProviderOAuthAccountRefresher::refreshIfNeeded(ClientAccount account, bool forceRefresh)
{
    // Accounts that do not use OAuth pass through before any provider check.
    if (account.authentication() != MailAuthentication::oauth2)
        co_return account;
    if (!supports(account))
        throw OAuthFailure(QStringLiteral("This mail provider sign-in is not supported yet."));

    // An unknown expiry is stored as 0, so it is always due.
    const qint64 now = _clock.now().toSecsSinceEpoch();
    // For example, with now = 1000 and a margin of M, an expiry at or below 1000 + M is refreshed.
    // An empty token is refreshed regardless of its expiry, and forceRefresh skips the check.
    if (!forceRefresh && !account.oauthAccessToken().isEmpty()
        && account.oauthExpiresAtEpochSeconds() > now + kRefreshMargin.count())
        co_return account;
    // Without a refresh token no refresh can be made, so callers get the provider's renewal
    // message.
    if (account.oauthRefreshToken().isEmpty())
        throw OAuthFailure(_renewalMessage);

    if (const auto running = _inFlight.constFind(account.id()); running != _inFlight.constEnd()) {
        // The outcome is copied out of the map because refreshNow removes the entry while this
        // caller is still waiting.
        const async::SharedOutcome<ClientAccount> joined = running.value();
        co_return co_await joined;
    }
    async::SharedOutcome<ClientAccount> outcome;
    // The outcome is registered before the first await, so a second caller that arrives during the
    // request joins it instead of sending another.
    _inFlight.insert(account.id(), outcome);
    co_return co_await refreshNow(std::move(account), std::move(outcome));
}

QCoro::Task<ClientAccount> ProviderOAuthAccountRefresher::refreshNow(ClientAccount account,
                                                                     async::SharedOutcome<ClientAccount> outcome)
{
    std::exception_ptr failure;
    try {
        const ProviderOAuthTokens tokens =
            co_await _tokenClient.refresh(_clientId, _provider, account.oauthRefreshToken(), _clientSecret);
        ClientAccount refreshed = account.withOAuthTokens(tokens);
        // The entry is removed before the outcome is settled, so a later refresh of this account
        // starts a new request instead of rejoining a finished one.
        _inFlight.remove(account.id());
        outcome.setValue(refreshed);
        co_return refreshed;
    } catch (...) {
        // The exception is captured so that the same exception reaches the joined callers and this
        // caller.
        failure = std::current_exception();
    }
    // The token client's failure goes to every caller unchanged.
    _inFlight.remove(account.id());
    outcome.setFailure(failure);
    std::rethrow_exception(failure);
}

MicrosoftOAuthAccountRefresher::MicrosoftOAuthAccountRefresher(QString clientId, OAuthProviderConfiguration provider,
                                                               OAuthTokenClient tokenClient, const Clock &clock)
    : ProviderOAuthAccountRefresher({std::move(clientId), QString(), std::move(provider),
                                     QStringLiteral("Mail sign-in needs to be renewed."), std::move(tokenClient), &clock})
{
}

GoogleOAuthAccountRefresher::GoogleOAuthAccountRefresher(QString clientId, QString clientSecret,
                                                         OAuthTokenClient tokenClient, const Clock &clock)
    : ProviderOAuthAccountRefresher({std::move(clientId), std::move(clientSecret), OAuthProviderConfiguration::google(),
                                     QStringLiteral("Google mail sign-in needs to be renewed."), std::move(tokenClient),
                                     &clock})
{
}

namespace {

std::shared_ptr<OAuthAccountRefresher> microsoftRefresher(OAuthProviderConfiguration provider)
{
    const QString clientId = ServiceSettings::current().microsoftClientId;
    // A blank client id means the refresher is not configured, and the caller gets null.
    if (trimWhiteSpace(clientId).isEmpty())
        return nullptr;
    return std::make_shared<MicrosoftOAuthAccountRefresher>(clientId, std::move(provider), OAuthTokenClient(),
                                                            Clock::system());
}

} // namespace

std::shared_ptr<OAuthAccountRefresher> configuredMicrosoftOAuthRefresher()
{
    return microsoftRefresher(OAuthProviderConfiguration::microsoft());
}

std::shared_ptr<OAuthAccountRefresher> configuredMicrosoftGraphOAuthRefresher()
{
    return microsoftRefresher(OAuthProviderConfiguration::microsoftGraph());
}

std::shared_ptr<OAuthAccountRefresher> configuredGoogleDesktopOAuthRefresher()
{
    const ServiceSettings settings = ServiceSettings::current();
    // Google needs both the client id and the client secret; either one blank yields null.
    if (trimWhiteSpace(settings.googleClientId).isEmpty() || trimWhiteSpace(settings.googleClientSecret).isEmpty())
        return nullptr;
    return std::make_shared<GoogleOAuthAccountRefresher>(settings.googleClientId, settings.googleClientSecret,
                                                         OAuthTokenClient(), Clock::system());
}

} // namespace veltrano
