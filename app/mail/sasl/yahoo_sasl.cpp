/*
 * Builds Yahoo's OAUTHBEARER payload and wraps it in an SMTP SASL command. The constructor calls
 * yahooBearerPayload, so bad credentials throw before any command object exists.
 */
#include "mail/sasl/yahoo_sasl.h"

#include "core/text_checks.h"
#include "domain/mail_failure.h"

namespace veltrano {

namespace {

// RFC 5801 section 4 (saslname): "=" and "," are escaped, "=" first.
QString gs2Escaped(QString user)
{
    // "a=b,c" becomes "a=3Db,c", then "a=3Db=2Cc".
    return user.replace(QLatin1String("="), QLatin1String("=3D")).replace(QLatin1String(","), QLatin1String("=2C"));
}

} // namespace

QString yahooBearerPayload(const QString &user, const QString &token)
{
    if (user.isEmpty() || token.isEmpty() || containsAsciiControl(user) || containsAsciiControl(token))
        throw MailFailure(QStringLiteral("Yahoo returned invalid mail credentials."));
    const QString response = QStringLiteral("n,a=") + gs2Escaped(user) + QStringLiteral(",\x01" "auth=Bearer ")
        + token + QStringLiteral("\x01\x01");
    // Base64 output is ASCII, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(response.toUtf8().toBase64());
}

// The two continuation answers are given in the order they are sent: the payload, then "AQ==".
YahooSmtpBearerCommand::YahooSmtpBearerCommand(const QString &user, const QString &token)
    : smtp::SmtpSaslCommand(QStringLiteral("AUTH OAUTHBEARER"), "AUTH OAUTHBEARER",
                            QStringLiteral("AUTH OAUTHBEARER (redacted)"),
                            {yahooBearerPayload(user, token).toLatin1(), QByteArray("AQ==")})
{
}

} // namespace veltrano
