#pragma once
// Names for what went wrong while opening an IMAP session, for the login
// policy's cooldowns and for diagnostics events. Pure functions of the
// error; they never look at anything but its kind and, for a server's
// refusal, its response text.

#include <QString>

#include <exception>

namespace veltrano::gateway {

// The stages of opening a session.
inline constexpr char kConnectStage[] = "connect";
inline constexpr char kStartTlsStage[] = "starttls";
inline constexpr char kAuthenticateStage[] = "authenticate";

// Lower-case name of an error's kind: the network failure's kind
// ("timeout", "refused", "closed", "tls", "socket", "limit"), "protocol"
// (a server's NO, BAD or BYE), "format", "state", "argument", "sqlite",
// "oauth", "graph", "mail_failure", "failure" for another failure, and
// "unexpected" for anything else.
QString errorKindName(const std::exception &error);
QString errorKindName(std::exception_ptr error);

// The first rule that applies:
//  1. a time-out: "<stage>_timeout";
//  2. a MailFailure: "<stage>_configuration";
//  3. outside "authenticate", or not a server refusal: a refusal gives
//     "<stage>_provider_error", anything else "<stage>_<kind>";
//  4. a refusal while authenticating, by its text with one space appended,
//     lower-cased: "authenticate_limited" ("too many", "[limit]", "rate
//     limit"), "authenticate_unavailable" ("[unavailable]", "temporarily
//     unavailable", "temporary system problem", "[serverbug]"),
//     "authenticate_rejected" ("authenticationfailed", "authorizationfailed",
//     "authentication failed", "invalid credentials", "login failed",
//     "invalid token", a JSON status field of 401), else
//     "authenticate_provider_error".
QString imapConnectionFailureCategory(const std::exception &error, const QString &stage);

// The first of the response codes UNAVAILABLE, SERVERBUG,
// AUTHENTICATIONFAILED, AUTHORIZATIONFAILED, PRIVACYREQUIRED, CONTACTADMIN,
// EXPIRED, LIMIT, ALERT (RFC 5530, RFC 9051 §7.1) that stands in square
// brackets in the error's text, lower-cased; "unclassified" for none.
QString imapAuthenticationResponseCode(const std::exception &error);

} // namespace veltrano::gateway
