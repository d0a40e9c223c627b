#pragma once
// The user name and the secret (password or access token) travel inside
// protocol lines: a CR or LF would end the line and let the rest run as a
// command of its own, and a NUL splits a SASL PLAIN response. Such
// credentials are refused before a connection is opened, with a sentence of
// their own (not transient, so nothing retries them).

#include "domain/client_account.h"

namespace veltrano::gateway {

// MailFailure "The mail credentials contain invalid characters." when the
// user name or the account's secret holds CR, LF or NUL.
void refuseUnsendableCredentials(const ClientAccount &account);

} // namespace veltrano::gateway
