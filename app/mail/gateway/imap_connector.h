#pragma once
// Opens connected, signed-in IMAP sessions for the gateway.
//
// connect() (the gateway's _connectImap) runs the opening inside the login
// policy's connect(), which serialises sign-ins of one identity across
// processes and refuses during a login cooldown (MailSignInUnavailable).
// The opening goes through three stages, each within one step limit:
//
//   "connect"       TCP, TLS from the first byte unless the account asks for
//                   STARTTLS, and the greeting;
//   "starttls"      only with STARTTLS: the greeting must list STARTTLS (a
//                   greeting that lists no capabilities fails too, before
//                   anything is sent), then the upgrade;
//   "authenticate"  the sign-in of the account's kind and provider.
//
// There is no unencrypted mode. A signed-in session then knows the
// capabilities of the signed-in state: those of the tagged OK's
// [CAPABILITY] code on every sign-in path, else a fresh CAPABILITY (RFC 9051
// §6.2.2: the set may change at sign-in, and greetings often leave out
// UIDPLUS and MOVE).
//
// A failed stage disconnects its session, names a category
// (imapConnectionFailureCategory), reports it to the policy (defer) and
// leaves "imap_connection_stage_failure". An OAuth account that the server
// rejected gets exactly one forced token refresh and one more connection
// (when the gateway has a resolver). Server refusals while signing in
// become MailSignInRejected (rejected credentials) or MailSignInUnavailable;
// time-outs, socket and TLS failures and MailFailures pass on unchanged. No
// event or sentence carries a user name, a password or a token.

#include "mail/gateway/gateway_context.h"
#include "mail/imap/imap_session.h"

#include <QCoroTask>

#include <memory>

namespace veltrano::gateway {

enum class ImapSignInMethod {
    XOAuth2,          // OAuth, any provider but "yahoo"
    YahooOAuthBearer, // OAuth, provider "yahoo"
    YahooPassword,    // password, Yahoo host: AUTHENTICATE PLAIN when offered, else LOGIN
    Login,            // password, any other host
};

ImapSignInMethod imapSignInMethod(const ClientAccount &account);

class ImapConnector {
public:
    // The context must outlive the connector and every call.
    explicit ImapConnector(const GatewayContext &context) : _context(context) {}

    // A connected session, signed in, with no mailbox selected. A Graph
    // account is refused before anything else ("This Microsoft account needs
    // the Graph mailbox connection.", not transient, the policy not told),
    // then credentials that cannot travel in a protocol line
    // (refuseUnsendableCredentials, the policy not told either).
    QCoro::Task<std::shared_ptr<imap::ImapSession>> connect(ClientAccount account) const;

private:
    QCoro::Task<std::shared_ptr<imap::ImapSession>> _openImap(ClientAccount account,
                                                              std::shared_ptr<ImapLoginPolicy> policy) const;
    QCoro::Task<void> _signIn(std::shared_ptr<imap::ImapSession> session, ClientAccount account) const;

    const GatewayContext &_context;
};

} // namespace veltrano::gateway
