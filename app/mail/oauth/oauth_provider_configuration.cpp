/*
 * Builds each provider's configuration from the service settings current at call time, and turns a
 * finished sign-in's identity and tokens into a ClientAccount. The Graph configuration starts from
 * the Microsoft one, keeping its login endpoints, and replaces the id, hosts, scopes and SMTP
 * settings. The account method picks the SMTP host from the configuration id and the address's
 * domain.
 */
#include "mail/oauth/oauth_provider_configuration.h"

#include "core/service_settings.h"
#include "core/white_space.h"
#include "domain/client_account.h"

namespace veltrano {

namespace {

// Mail hosts and scopes from the providers' documentation.
constexpr char kGoogleImapHost[] = "imap.gmail.com";
constexpr char kGoogleSmtpHost[] = "smtp.gmail.com";
constexpr char kMicrosoftImapHost[] = "outlook.office365.com";
constexpr char kMicrosoftWorkSmtpHost[] = "smtp.office365.com";
constexpr char kMicrosoftConsumerSmtpHost[] = "smtp-mail.outlook.com";

bool isMicrosoftConsumerDomain(const QString &domain)
{
    // Matched exactly against the lowercased, trimmed domain, so "Outlook.com" matches but a
    // subdomain such as "eu.outlook.com" does not.
    static const QStringList domains{QStringLiteral("outlook.com"), QStringLiteral("hotmail.com"),
                                     QStringLiteral("live.com"), QStringLiteral("msn.com")};
    return domains.contains(domain);
}

QUrl microsoftEndpoint(const ServiceSettings &settings, const char *path)
{
    return ServiceSettings::endpoint(settings.microsoftLogin, QString::fromLatin1(path));
}

} // namespace

OAuthProviderConfiguration OAuthProviderConfiguration::google()
{
    // Settings are read on each call, so a configuration reflects the settings in force when it is
    // built, not those at program start.
    const ServiceSettings settings = ServiceSettings::current();
    OAuthProviderConfiguration google;
    google.id = kGoogle;
    google.imapHost = QString::fromLatin1(kGoogleImapHost);
    google.smtpHost = QString::fromLatin1(kGoogleSmtpHost);
    google.authorizationEndpoint = ServiceSettings::endpoint(settings.googleAccounts, QStringLiteral("/o/oauth2/v2/auth"));
    google.tokenEndpoint = ServiceSettings::endpoint(settings.googleToken, QStringLiteral("/token"));
    google.scopes = {QStringLiteral("https://www.googleapis.com/auth/userinfo.email"), QStringLiteral("https://mail.google.com/")};
    google.smtpPort = 465;
    google.smtpStartTls = false;
    // These two pairs come first in the authorization query, ahead of client_id and the standard
    // parameters.
    google.authorizationParameters = {{QStringLiteral("access_type"), QStringLiteral("offline")},
                                      {QStringLiteral("prompt"), QStringLiteral("consent")}};
    return google;
}

OAuthProviderConfiguration OAuthProviderConfiguration::microsoft()
{
    const ServiceSettings settings = ServiceSettings::current();
    OAuthProviderConfiguration microsoft;
    microsoft.id = kMicrosoft;
    microsoft.imapHost = QString::fromLatin1(kMicrosoftImapHost);
    microsoft.smtpHost = QString::fromLatin1(kMicrosoftWorkSmtpHost);
    microsoft.authorizationEndpoint = microsoftEndpoint(settings, "/common/oauth2/v2.0/authorize");
    microsoft.tokenEndpoint = microsoftEndpoint(settings, "/common/oauth2/v2.0/token");
    microsoft.scopes = {QStringLiteral("https://outlook.office.com/IMAP.AccessAsUser.All"),
                        QStringLiteral("https://outlook.office.com/SMTP.Send"), QStringLiteral("offline_access")};
    // Microsoft SMTP uses port 587 with STARTTLS, unlike Google's implicit TLS on 465.
    microsoft.smtpPort = 587;
    microsoft.smtpStartTls = true;
    return microsoft;
}

OAuthProviderConfiguration OAuthProviderConfiguration::microsoftGraph()
{
    const ServiceSettings settings = ServiceSettings::current();
    OAuthProviderConfiguration graph = microsoft();
    graph.id = kMicrosoftGraph;
    graph.imapHost = settings.graph.host();
    graph.smtpHost = settings.graph.host();
    // The Graph scopes are short names, unlike the full URLs of the IMAP and SMTP scopes.
    graph.scopes = {QStringLiteral("Mail.ReadWrite"), QStringLiteral("Mail.Send"), QStringLiteral("User.Read"),
                    QStringLiteral("offline_access")};
    graph.smtpPort = 443;
    graph.smtpStartTls = false;
    return graph;
}

ClientAccount OAuthProviderConfiguration::account(const QString &email, const QString &id, const QString &name,
                                                  const ProviderOAuthTokens &tokens) const
{
    const QString domain = trimWhiteSpace(email.mid(email.lastIndexOf(QLatin1Char('@')) + 1)).toString().toLower();
    ClientAccount::Fields fields;
    fields.id = id;
    fields.email = email;
    fields.name = name;
    fields.username = email;
    fields.imapHost = imapHost;
    // Only the "microsoft" id swaps the host, so Graph accounts keep the Graph host even at
    // consumer domains.
    fields.smtpHost = this->id == kMicrosoft && isMicrosoftConsumerDomain(domain)
        ? QString::fromLatin1(kMicrosoftConsumerSmtpHost)
        : smtpHost;
    // IMAP is fixed to 993 with implicit TLS for every provider, Graph included.
    fields.imapPort = 993;
    fields.imapStartTls = false;
    fields.smtpPort = smtpPort;
    fields.smtpStartTls = smtpStartTls;
    fields.authentication = MailAuthentication::oauth2;
    fields.oauthProvider = this->id;
    fields.oauthAccessToken = tokens.accessToken;
    fields.oauthRefreshToken = tokens.refreshToken;
    fields.oauthExpiresAtEpochSeconds = tokens.expiresAtEpochSeconds;
    return ClientAccount(std::move(fields));
}

} // namespace veltrano
