/*
 * Classifies an account by provider from its OAuth provider id and IMAP host, so the gateway can
 * choose Graph or IMAP and adjust its behaviour for Yahoo and Google.
 */
#include "mail/gateway/mail_provider.h"

#include "core/white_space.h"
#include "service_build_settings.h"

namespace veltrano::gateway {

namespace {

QString folded(const QString &text) { return trimWhiteSpace(text).toString().toLower(); }

} // namespace

bool isGraph(const ClientAccount &account) { return account.oauthProvider() == QLatin1String("microsoft_graph"); }

// This is a substring test, so "imap.mail.yahoo.com" matches.
bool isYahoo(const ClientAccount &account) { return folded(account.imapHost()).contains(QLatin1String("yahoo.")); }

bool isGoogle(const ClientAccount &account)
{
    return folded(account.oauthProvider()) == QLatin1String("google")
        || folded(account.imapHost()) == QLatin1String(build::kGoogleImapHost);
}

} // namespace veltrano::gateway
