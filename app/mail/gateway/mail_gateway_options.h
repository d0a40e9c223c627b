#pragma once
// What a mail gateway is built with besides its account resolver: the trust
// and the time limits of its IMAP sessions, its clock and its login policy.
// Production code takes the defaults; tests shorten the limits, trust their
// rigs' certificates and give a policy and a clock of their own.

#include "data/signin/imap_login_policy.h"
#include "domain/client_account.h"
#include "platform/clock.h"

#include <QCoroTask>
#include <QSslConfiguration>

#include <chrono>
#include <functional>
#include <memory>

namespace veltrano::gateway {

// Gives the account with usable credentials; with `forceRefresh` the OAuth
// tokens are renewed even when they have not expired yet (after a provider
// rejected them). Its failures pass to the gateway's caller unchanged.
using AccountResolver = std::function<QCoro::Task<ClientAccount>(ClientAccount account, bool forceRefresh)>;

struct MailGatewayOptions {
    // Trust of the IMAP and SMTP sessions; certificates are always verified.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Each connection stage (connection with the greeting, STARTTLS, the
    // sign-in call), each command's write and answer, the NOOP probe; the
    // same for each SMTP stage and envelope command.
    std::chrono::milliseconds stepTimeout{25'000};
    // One operation's body on its session.
    std::chrono::milliseconds operationLimit{60'000};
    // Writing a message to the SMTP server, and again its final reply.
    std::chrono::milliseconds sendLimit{60'000};
    // Ages of parked sessions and elapsed times; the system clock when null.
    Clock *clock = nullptr;
    // The process-wide policy, taken at each sign-in, when null.
    std::shared_ptr<ImapLoginPolicy> loginPolicy{};
};

} // namespace veltrano::gateway
