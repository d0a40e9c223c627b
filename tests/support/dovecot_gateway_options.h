#pragma once
// Gateway options for tests that run the real gateway against the Dovecot
// rig: the rig's TLS, short stage and operation limits, the test's clock,
// and a sign-in policy that keeps its cooldowns in memory.

#include "data/signin/imap_login_policy.h"
#include "mail/gateway/mail_gateway_options.h"
#include "support/dovecot_server.h"

#include <chrono>
#include <memory>
#include <optional>

namespace veltrano::test {

inline gateway::MailGatewayOptions dovecotGatewayOptions(const DovecotServer &server, Clock &clock)
{
    using namespace std::chrono_literals;
    gateway::MailGatewayOptions options;
    options.tls = server.clientTls();
    options.stepTimeout = 5s;
    options.operationLimit = 5s;
    options.clock = &clock;
    options.loginPolicy = std::make_shared<ImapLoginPolicy>(std::nullopt, clock);
    return options;
}

} // namespace veltrano::test
