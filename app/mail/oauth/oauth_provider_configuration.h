#pragma once
// What the application knows about each OAuth mail provider: its endpoints
// (from the service settings in force), its scopes, and the mail server
// settings that a newly signed-in account receives.

#include "domain/provider_oauth_tokens.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <utility>

namespace veltrano {

class ClientAccount;

struct OAuthProviderConfiguration {
    QString id; // stored on accounts as oauthProvider
    QString imapHost;
    QString smtpHost;
    QUrl authorizationEndpoint; // https, no query
    QUrl tokenEndpoint;         // https, no query
    QStringList scopes;         // sent joined by one space
    int smtpPort = 0;
    bool smtpStartTls = false;
    // Extra query parameters of the authorization request, in order.
    QList<std::pair<QString, QString>> authorizationParameters;

    static inline const QString kGoogle = QStringLiteral("google");
    static inline const QString kMicrosoft = QStringLiteral("microsoft");
    static inline const QString kMicrosoftGraph = QStringLiteral("microsoft_graph");

    static OAuthProviderConfiguration google();
    static OAuthProviderConfiguration microsoft();
    // Accounts of this provider reach mail only through Microsoft Graph;
    // the host and port fields are never used for a connection.
    static OAuthProviderConfiguration microsoftGraph();

    // The account a completed sign-in gives: OAuth over implicit-TLS IMAP on
    // 993 and the configuration's SMTP settings, the address as user name.
    // A Microsoft address in one of the consumer mail domains gets the
    // consumer SMTP host. No network access.
    ClientAccount account(const QString &email, const QString &id, const QString &name,
                          const ProviderOAuthTokens &tokens) const;

    bool isGoogle() const { return id == kGoogle; }
};

} // namespace veltrano
