#pragma once
// Keeps OAuth accounts' access tokens usable: a refresher decides whether a
// refresh is due (no access token, or at most 300 s of its lifetime left, or
// forced) and performs it through the token client, one refresh per account
// at a time; concurrent calls for the same account share its outcome.
//
// The Microsoft refresher serves provider "microsoft" (IMAP and SMTP) or,
// built with the Graph configuration, "microsoft_graph"; the Google
// refresher serves "google" and sends the desktop client secret. The
// factories build them only when the provider's client settings are present.
//
// A refresher must outlive the calls it runs; its in-flight map holds an
// entry only while a token request runs.

#include "core/async/shared_outcome.h"
#include "domain/client_account.h"
#include "mail/oauth/oauth_provider_configuration.h"
#include "mail/oauth/oauth_token_client.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <chrono>
#include <memory>

namespace veltrano {

class Clock;

class OAuthAccountRefresher {
public:
    virtual ~OAuthAccountRefresher() = default;
    virtual bool supports(const ClientAccount &account) const = 0;
    // The account unchanged when no refresh is due, or a copy with new
    // tokens; OAuthFailure otherwise.
    virtual QCoro::Task<ClientAccount> refreshIfNeeded(ClientAccount account, bool forceRefresh) = 0;
};

// The refresh rules both providers share.
class ProviderOAuthAccountRefresher : public OAuthAccountRefresher {
public:
    static constexpr std::chrono::seconds kRefreshMargin{300};

    bool supports(const ClientAccount &account) const override;
    QCoro::Task<ClientAccount> refreshIfNeeded(ClientAccount account, bool forceRefresh) override;

    const OAuthProviderConfiguration &provider() const { return _provider; }

protected:
    struct Setup {
        QString clientId;
        QString clientSecret; // sent by the token client to Google only
        OAuthProviderConfiguration provider;
        QString renewalMessage; // when a refresh is due and there is no refresh token
        OAuthTokenClient tokenClient;
        const Clock *clock;
    };
    explicit ProviderOAuthAccountRefresher(Setup setup);

private:
    QCoro::Task<ClientAccount> refreshNow(ClientAccount account, async::SharedOutcome<ClientAccount> outcome);

    QString _clientId;
    QString _clientSecret;
    OAuthProviderConfiguration _provider;
    QString _renewalMessage;
    OAuthTokenClient _tokenClient;
    const Clock &_clock;
    QHash<QString, async::SharedOutcome<ClientAccount>> _inFlight;
};

class MicrosoftOAuthAccountRefresher : public ProviderOAuthAccountRefresher {
public:
    // `provider` is OAuthProviderConfiguration::microsoft() or ::microsoftGraph().
    MicrosoftOAuthAccountRefresher(QString clientId, OAuthProviderConfiguration provider, OAuthTokenClient tokenClient,
                                   const Clock &clock);
};

class GoogleOAuthAccountRefresher : public ProviderOAuthAccountRefresher {
public:
    GoogleOAuthAccountRefresher(QString clientId, QString clientSecret, OAuthTokenClient tokenClient, const Clock &clock);
};

// Built from the service settings in force (client ids, the Google secret,
// endpoints and trust) over the system clock; nullptr when the provider's
// client id (or, for Google, the client secret), trimmed, is empty.
std::shared_ptr<OAuthAccountRefresher> configuredMicrosoftOAuthRefresher();
std::shared_ptr<OAuthAccountRefresher> configuredMicrosoftGraphOAuthRefresher();
std::shared_ptr<OAuthAccountRefresher> configuredGoogleDesktopOAuthRefresher();

} // namespace veltrano
