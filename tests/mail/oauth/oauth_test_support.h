#pragma once
// Fixtures shared by the OAuth tests: an HTTPS fake standing in for every
// provider endpoint, a manual clock, and accounts to refresh.

#include "domain/client_account.h"
#include "mail/oauth/oauth_token_client.h"
#include "support/manual_clock.h"
#include "support/https_fake.h"

#include <QByteArray>

namespace veltrano::test {

inline const QString kMicrosoftTokenPath = QStringLiteral("/common/oauth2/v2.0/token");
inline const QString kGoogleTokenPath = QStringLiteral("/token");

inline QByteArray tokenJson(const QByteArray &access = "new-access", const QByteArray &refresh = "new-refresh",
                            int expiresIn = 3600)
{
    QByteArray text = R"({"access_token":")" + access + R"(","token_type":"Bearer","expires_in":)"
        + QByteArray::number(expiresIn);
    if (!refresh.isEmpty())
        text += R"(,"refresh_token":")" + refresh + '"';
    return text + '}';
}

class OAuthFakeFixture {
public:
    OAuthFakeFixture() : settings(servicesWithClients()) {}

    ServiceSettings servicesWithClients() const
    {
        ServiceSettings services = fake.serviceSettings();
        services.microsoftClientId = QStringLiteral("ms-client");
        services.googleClientId = QStringLiteral("g-client");
        services.googleClientSecret = QStringLiteral("g-secret");
        return services;
    }

    OAuthTokenClient tokenClient() const
    {
        return OAuthTokenClient(std::make_shared<IoOAuthFormTransport>(TestCertificates::instance().clientConfiguration()),
                                clock);
    }

    qint64 now() const { return clock.now().toSecsSinceEpoch(); }

    // An OAuth account of `provider` whose access token expires `expiresIn`
    // seconds from now (or at 0 when `expiresAt` says so).
    ClientAccount account(const QString &id, const QString &provider, qint64 expiresAt,
                          const QString &access = QStringLiteral("old-access"),
                          const QString &refresh = QStringLiteral("old-refresh")) const
    {
        return ClientAccount({
            .id = id,
            .email = id + QStringLiteral("@example.com"),
            .name = QStringLiteral("Name ") + id,
            .username = id + QStringLiteral("@example.com"),
            .imapHost = QStringLiteral("imap.example.com"),
            .smtpHost = QStringLiteral("smtp.example.com"),
            .imapPort = 993,
            .smtpPort = 587,
            .smtpStartTls = true,
            .authentication = MailAuthentication::oauth2,
            .oauthProvider = provider,
            .oauthAccessToken = access,
            .oauthRefreshToken = refresh,
            .oauthExpiresAtEpochSeconds = expiresAt,
        });
    }

    HttpsFake fake;
    ScopedServiceSettings settings;
    ManualClock clock;
};

} // namespace veltrano::test
