/*
 * Refuses, before any connection, credentials whose user name or secret holds NUL, CR or LF.
 */
#include "mail/gateway/mail_credentials.h"

#include "domain/mail_failure.h"

namespace veltrano::gateway {

namespace {

bool unsendable(const QString &text)
{
    return text.contains(QChar(0)) || text.contains(QChar(u'\r')) || text.contains(QChar(u'\n'));
}

} // namespace

void refuseUnsendableCredentials(const ClientAccount &account)
{
    // OAuth2 accounts have their access token checked, and other accounts their password.
    const QString &secret =
        account.authentication() == MailAuthentication::oauth2 ? account.oauthAccessToken() : account.password();
    if (unsendable(account.username()) || unsendable(secret))
        throw MailFailure(QStringLiteral("The mail credentials contain invalid characters."));
}

} // namespace veltrano::gateway
