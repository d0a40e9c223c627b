/*
 * Keeps one account's fields in a value that is never changed in place. fromJson reads the stored
 * form without checks, and validate() applies the rules before the account is used. toJson writes
 * the account back with or without its secrets. withName and withOAuthTokens return changed copies
 * and leave the original as it was.
 */
#include "domain/client_account.h"

#include "core/errors.h"
#include "core/text_checks.h"
#include "core/white_space.h"

#include <QRegularExpression>

namespace veltrano {
namespace {

bool isHostName(const QString &host)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9.-]+")));
    return pattern.match(host).hasMatch() && !host.startsWith(QLatin1Char('-'));
}

bool isPort(qint64 port)
{
    return port >= 1 && port <= 65535;
}

} // namespace

void ClientAccount::validate() const
{
    // The id names records, meta keys and lock files: like every identifier
    // it is non-empty and free of control characters.
    const bool identity = !_f.id.isEmpty() && !containsAsciiControl(_f.id) && isMailAddressShape(_f.email)
        && !trimWhiteSpace(_f.username).isEmpty() && hasMailCredential()
        && (_f.authentication != MailAuthentication::oauth2 || !_f.oauthProvider.isEmpty())
        && !containsLineBreak(_f.name) && !containsLineBreak(_f.username);
    // An OAuth account also needs a provider name. The username has to be non-blank after
    // trimming, and neither it nor the name may contain a line break. Each group throws as soon as
    // it fails, so later groups are not checked.
    if (!identity)
        throw FormatError(QStringLiteral("Enter a valid email, username, display name, and sign-in credential."));
    if (!isHostName(_f.imapHost) || !isHostName(_f.smtpHost))
        throw FormatError(QStringLiteral("Server names must be hostnames, without a URL or path."));
    if (!isPort(_f.imapPort) || !isPort(_f.smtpPort))
        throw FormatError(QStringLiteral("Server ports must be between 1 and 65535."));
}

bool ClientAccount::hasMailCredential() const
{
    // For OAuth accounts the password plays no part; a refresh token alone is enough to count as a
    // credential.
    if (_f.authentication == MailAuthentication::oauth2)
        return !_f.oauthAccessToken.isEmpty() || !_f.oauthRefreshToken.isEmpty();
    return !_f.password.isEmpty();
}

DraftMailbox ClientAccount::draftMailbox() const
{
    // Only the IMAP side is used; the SMTP settings have no effect on the draft mailbox.
    return DraftMailbox(_f.imapHost, _f.imapPort, _f.imapStartTls, _f.username);
}

json::Json ClientAccount::toJson(bool credentials) const
{
    json::Json object = json::Json::object();
    object["id"] = json::fromQString(_f.id);
    object["email"] = json::fromQString(_f.email);
    object["name"] = json::fromQString(_f.name);
    object["username"] = json::fromQString(_f.username);
    object["imapHost"] = json::fromQString(_f.imapHost);
    object["smtpHost"] = json::fromQString(_f.smtpHost);
    object["imapPort"] = _f.imapPort;
    object["smtpPort"] = _f.smtpPort;
    object["imapStartTls"] = _f.imapStartTls;
    object["smtpStartTls"] = _f.smtpStartTls;
    object["authentication"] = json::fromQString(mailAuthenticationName(_f.authentication));
    // For a password account the provider is not written, so whatever it held is lost when the
    // JSON is read back.
    if (_f.authentication == MailAuthentication::oauth2)
        object["oauthProvider"] = json::fromQString(_f.oauthProvider);
    if (credentials) {
        object["password"] = json::fromQString(_f.password);
        object["oauthAccessToken"] = json::fromQString(_f.oauthAccessToken);
        object["oauthRefreshToken"] = json::fromQString(_f.oauthRefreshToken);
        // Written as 0 when the expiry is unknown.
        object["oauthExpiresAtEpochSeconds"] = _f.oauthExpiresAtEpochSeconds;
    }
    return object;
}

ClientAccount ClientAccount::fromJson(const json::Json &value)
{
    const json::Json &object = json::asObject(value);
    // A missing or unrecognised "authentication" name falls back to password below. Example:
    // "bogus" reads as a password account.
    const std::optional<QString> authentication = json::optionalString(object, "authentication");
    // Ports are read as any integer here; the range 1 to 65535 is enforced only by validate().
    return ClientAccount({
        .id = json::requiredString(object, "id"),
        .email = json::requiredString(object, "email"),
        .name = json::requiredString(object, "name"),
        .username = json::requiredString(object, "username"),
        .password = json::optionalString(object, "password").value_or(QString()),
        .imapHost = json::requiredString(object, "imapHost"),
        .smtpHost = json::requiredString(object, "smtpHost"),
        .imapPort = json::requiredInteger(object, "imapPort"),
        .smtpPort = json::requiredInteger(object, "smtpPort"),
        .imapStartTls = json::requiredBool(object, "imapStartTls"),
        .smtpStartTls = json::requiredBool(object, "smtpStartTls"),
        .authentication = mailAuthenticationFromName(authentication.value_or(QString()))
                              .value_or(MailAuthentication::password),
        .oauthProvider = json::optionalString(object, "oauthProvider").value_or(QString()),
        .oauthAccessToken = json::optionalString(object, "oauthAccessToken").value_or(QString()),
        .oauthRefreshToken = json::optionalString(object, "oauthRefreshToken").value_or(QString()),
        .oauthExpiresAtEpochSeconds = json::optionalInteger(object, "oauthExpiresAtEpochSeconds").value_or(0),
    });
}

ClientAccount ClientAccount::withName(QString name) const
{
    // The copy keeps every other field unchanged, including credentials.
    Fields f = _f;
    f.name = std::move(name);
    return ClientAccount(std::move(f));
}

ClientAccount ClientAccount::withOAuthTokens(const ProviderOAuthTokens &tokens) const
{
    // All three token fields are replaced together, so none of the old token values survive in the
    // copy.
    Fields f = _f;
    f.oauthAccessToken = tokens.accessToken;
    f.oauthRefreshToken = tokens.refreshToken;
    f.oauthExpiresAtEpochSeconds = tokens.expiresAtEpochSeconds;
    return ClientAccount(std::move(f));
}

} // namespace veltrano
