#pragma once
// Yahoo's OAUTHBEARER sign-in (RFC 7628) as both mail protocols use it: the
// initial client response, and the SMTP "AUTH OAUTHBEARER" command with its
// continuation answers. The IMAP sign-ins are in yahoo_imap_sasl.h.

#include "mail/smtp/smtp_auth_commands.h"

#include <QByteArray>
#include <QString>

namespace veltrano {

// Base64 (RFC 4648, padded) of the UTF-8 OAUTHBEARER initial response:
//   "n,a=" user "," 0x01 "auth=Bearer " token 0x01 0x01
// with "=" in the user name written "=3D" and then "," written "=2C" (in
// that order, so the "=" of "=2C" is never escaped again); no host or port
// pairs. An empty user or token, or a control character (U+0000..U+001F,
// U+007F) in either, fails with MailFailure "Yahoo returned invalid mail
// credentials." (not transient).
QString yahooBearerPayload(const QString &user, const QString &token);

// "AUTH OAUTHBEARER" without an initial response: the server's first 334 is
// answered with the payload, a second 334 (the error challenge) with "AQ=="
// (base64 of 0x01, RFC 7628 section 3.2.3), after which the server sends
// its final reply; a third 334 ends the command unanswered. The payload is
// built at construction, so invalid credentials fail before anything is
// sent. Traced and logged only as "AUTH OAUTHBEARER (redacted)".
class YahooSmtpBearerCommand : public smtp::SmtpSaslCommand {
public:
    YahooSmtpBearerCommand(const QString &user, const QString &token);
};

} // namespace veltrano
