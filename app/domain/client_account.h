#pragma once
// One mail account as every part of the system sees it: identity, servers,
// sign-in kind and credentials. The credentials live only in the account
// vault (secure storage); the settings store keeps the form without them.

#include "core/json.h"
#include "domain/draft_mailbox.h"
#include "domain/mail_authentication.h"
#include "domain/provider_oauth_tokens.h"

#include <QString>

namespace veltrano {

class ClientAccount {
public:
    struct Fields {
        QString id{}; // also the suffix of per-account record ids and meta keys
        QString email{};
        QString name{}; // display (sender) name, may be empty
        QString username{};
        QString password{}; // "" for OAuth accounts
        QString imapHost{};
        QString smtpHost{};
        qint64 imapPort = 0;
        qint64 smtpPort = 0;
        bool imapStartTls = false; // true: plain connection upgraded with STARTTLS
        bool smtpStartTls = false;
        MailAuthentication authentication = MailAuthentication::password;
        QString oauthProvider{}; // "google", "microsoft", "microsoft_graph", "yahoo" or ""
        QString oauthAccessToken{};
        QString oauthRefreshToken{};
        qint64 oauthExpiresAtEpochSeconds = 0; // 0: unknown

        bool operator==(const Fields &) const = default;
    };

    explicit ClientAccount(Fields fields) : _f(std::move(fields)) {}

    const QString &id() const { return _f.id; }
    const QString &email() const { return _f.email; }
    const QString &name() const { return _f.name; }
    const QString &username() const { return _f.username; }
    const QString &password() const { return _f.password; }
    const QString &imapHost() const { return _f.imapHost; }
    const QString &smtpHost() const { return _f.smtpHost; }
    qint64 imapPort() const { return _f.imapPort; }
    qint64 smtpPort() const { return _f.smtpPort; }
    bool imapStartTls() const { return _f.imapStartTls; }
    bool smtpStartTls() const { return _f.smtpStartTls; }
    MailAuthentication authentication() const { return _f.authentication; }
    const QString &oauthProvider() const { return _f.oauthProvider; }
    const QString &oauthAccessToken() const { return _f.oauthAccessToken; }
    const QString &oauthRefreshToken() const { return _f.oauthRefreshToken; }
    qint64 oauthExpiresAtEpochSeconds() const { return _f.oauthExpiresAtEpochSeconds; }
    const Fields &fields() const { return _f; }

    // The JSON object of the account, keys in a fixed order: "id", "email",
    // "name", "username", "imapHost", "smtpHost", "imapPort", "smtpPort",
    // "imapStartTls", "smtpStartTls", "authentication", "oauthProvider"
    // (OAuth accounts only), then, only with credentials, "password",
    // "oauthAccessToken", "oauthRefreshToken", "oauthExpiresAtEpochSeconds".
    // Without credentials it carries no secret (the settings store's form).
    json::Json toJson(bool credentials = false) const;

    // Reads the form above. The identity, server and port fields are
    // required (TypeError when missing or of another type); the secrets and
    // provider are optional (absent or null: "" or 0); "authentication" that
    // names no value means a password account. Nothing is validated here.
    static ClientAccount fromJson(const json::Json &value);

    // Runs before an account is used or stored. Fails with a FormatError
    // carrying the sentence of the first failing group: identity and
    // credentials, then server names, then ports.
    void validate() const;

    // A password account has a password; an OAuth account has an access or
    // a refresh token.
    bool hasMailCredential() const;

    // The mailbox its drafts belong to: IMAP host, port, STARTTLS flag and
    // user name. DraftMailbox's FormatError passes on.
    DraftMailbox draftMailbox() const;

    ClientAccount withName(QString name) const;
    ClientAccount withOAuthTokens(const ProviderOAuthTokens &tokens) const;

    bool operator==(const ClientAccount &) const = default;

private:
    Fields _f;
};

} // namespace veltrano
