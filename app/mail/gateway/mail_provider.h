#pragma once
// How the gateway tells providers apart. An account goes to the Graph mail
// API only when its OAuth provider id is exactly "microsoft_graph"; every
// other account uses IMAP (and SMTP).

#include "domain/client_account.h"

namespace veltrano::gateway {

// The OAuth provider id equals "microsoft_graph" exactly: no trimming and no
// case folding, so an id with a stray blank or capital stays an IMAP account.
bool isGraph(const ClientAccount &account);
// The IMAP host, trimmed and lower-cased, contains "yahoo.".
bool isYahoo(const ClientAccount &account);
// The OAuth provider id, trimmed and lower-cased, is "google", or the IMAP
// host, trimmed and lower-cased, is Google's published IMAP host.
bool isGoogle(const ClientAccount &account);

} // namespace veltrano::gateway
