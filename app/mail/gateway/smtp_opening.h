#pragma once
// Opens the connected, signed-in SMTP session of an account (RFC 5321,
// RFC 3207, RFC 4954), through four stages, each within the step limit:
//
//   "connect"       TCP, TLS from the first byte unless the account asks for
//                   STARTTLS, and the greeting;
//   "ehlo"          EHLO with the fixed client name in the .local domain;
//   "starttls"      only with STARTTLS: it must be offered, the upgrade and
//                   the second EHLO must succeed;
//   "authenticate"  Yahoo OAuth accounts with OAUTHBEARER on offer use it;
//                   otherwise PLAIN (else LOGIN) for a password, XOAUTH2 for
//                   OAuth.
//
// A STARTTLS that is not offered or refused, no usable mechanism, an empty
// secret and a refused sign-in are configuration failures (MailFailure);
// the choice of mechanism and the secret check count to the stage before
// "authenticate". A failure records "smtp_setup_failure" with the server,
// the STARTTLS and OAuth flags and the type "<stage>_timeout",
// "<stage>_provider_error" (any other refusal of the server),
// "<stage>_configuration" or "<stage>_<kind>", closes the connection and
// passes on. No event carries a user name, a password or a token.

#include "domain/client_account.h"
#include "mail/gateway/mail_gateway_options.h"
#include "mail/smtp/smtp_session.h"

#include <QCoroTask>

#include <memory>

namespace veltrano::gateway {

// `account` is already resolved; its credentials are used as they are.
QCoro::Task<std::unique_ptr<smtp::SmtpSession>> openSmtpSession(const MailGatewayOptions &options,
                                                                ClientAccount account);

// The failure type of an SMTP error: "timeout", "provider_error" (a reply
// of the server), `mailFailureKind` for a MailFailure, else the error's kind.
QString smtpFailureKind(std::exception_ptr failure, const QString &mailFailureKind);

} // namespace veltrano::gateway
