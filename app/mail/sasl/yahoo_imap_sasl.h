#pragma once
// Yahoo's IMAP sign-ins: SASL PLAIN (RFC 4616) when the server offers it,
// else IMAP LOGIN, for password accounts; SASL OAUTHBEARER (RFC 7628) for
// OAuth accounts. Both take a connected session that has not signed in; on
// success the session is signed in with the capabilities of the server's
// completion. Callers put their own overall limit around each call and
// report the outcome to the login policy.

#include "mail/imap/imap_session.h"

#include <QCoroTask>
#include <QString>

namespace veltrano {

// A NUL, CR or LF in the user name or password fails with MailFailure "The
// mail credentials contain invalid characters." (not transient) before
// anything is sent. Otherwise asks CAPABILITY, records "imap_password_method"
// ("sasl_plain" or "login"), then signs in: AUTHENTICATE PLAIN (the
// response on the command line with SASL-IR, else after the first "+"; a
// further "+" is cancelled with "*"), or LOGIN without AUTH=PLAIN. The
// server's refusal is the session's failure, passed on.
QCoro::Task<void> authenticateYahooPassword(imap::ImapSession &session, QString user, QString password);

// Asks CAPABILITY; without AUTH=OAUTHBEARER fails with MailFailure "This
// Yahoo server does not offer OAuth mail access." (not transient). Invalid
// credentials fail as yahooBearerPayload() says, before AUTHENTICATE.
// Sends AUTHENTICATE OAUTHBEARER with the payload (on the command line with
// SASL-IR, else after the first "+") and answers the server's error
// challenge once with "AQ=="; the server's NO or BAD is the session's
// failure, passed on.
QCoro::Task<void> authenticateYahooImap(imap::ImapSession &session, QString user, QString token);

} // namespace veltrano
