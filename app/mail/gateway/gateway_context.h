#pragma once
// What every part of one gateway shares: the account resolver and the
// options. It resolves accounts (the resolver's account, or the account as
// passed without a resolver) and hands out the clock, the login policy and
// the settings of new IMAP sessions.

#include "mail/gateway/mail_gateway_options.h"
#include "mail/imap/imap_session.h"

namespace veltrano::gateway {

class GatewayContext {
public:
    GatewayContext(AccountResolver resolver, MailGatewayOptions options);

    bool hasResolver() const { return bool(_resolver); }
    const MailGatewayOptions &options() const { return _options; }
    Clock &clock() const;
    // The policy for one sign-in: the given one, else the current shared one.
    std::shared_ptr<ImapLoginPolicy> loginPolicy() const;
    // A write and an answer limit of one step for every command; the
    // session's own deadlines guard real I/O, so they run on the system clock.
    imap::SessionOptions sessionOptions() const;

    // The resolver's account for (account, forceRefresh), or the account
    // itself without a resolver. Failures pass on unchanged.
    QCoro::Task<ClientAccount> resolved(ClientAccount account, bool forceRefresh = false) const;
    // Resolved, then validated (ClientAccount::validate's FormatError with
    // its sentence); nothing has been connected when either fails.
    QCoro::Task<ClientAccount> usable(ClientAccount account) const;

private:
    AccountResolver _resolver;
    MailGatewayOptions _options;
};

} // namespace veltrano::gateway
