/*
 * Holds the resolver and options that a gateway's parts share, and turns them into defaults. These
 * are the injected clock or the system clock, the injected login policy or the shared one, and the
 * limits of each new session. Accounts pass through the resolver and then through validation.
 */
#include "mail/gateway/gateway_context.h"

namespace veltrano::gateway {

GatewayContext::GatewayContext(AccountResolver resolver, MailGatewayOptions options)
    : _resolver(std::move(resolver)), _options(std::move(options))
{
}

Clock &GatewayContext::clock() const { return _options.clock ? *_options.clock : Clock::system(); }

std::shared_ptr<ImapLoginPolicy> GatewayContext::loginPolicy() const
{
    return _options.loginPolicy ? _options.loginPolicy : ImapLoginPolicy::shared();
}

imap::SessionOptions GatewayContext::sessionOptions() const
{
    // One step timeout serves as the connect, write and response limit, so each phase of a command
    // is bounded separately by the same value.
    imap::SessionOptions session;
    session.tls = _options.tls;
    session.connectTimeout = _options.stepTimeout;
    session.writeTimeout = _options.stepTimeout;
    session.responseTimeout = _options.stepTimeout;
    return session;
}

QCoro::Task<ClientAccount> GatewayContext::resolved(ClientAccount account, bool forceRefresh) const
{
    if (!_resolver)
        co_return account;
    auto resolving = _resolver(std::move(account), forceRefresh);
    co_return co_await std::move(resolving);
}

QCoro::Task<ClientAccount> GatewayContext::usable(ClientAccount account) const
{
    auto resolving = resolved(std::move(account));
    ClientAccount current = co_await std::move(resolving);
    // Validation runs after resolution, so a refreshed account is checked too, not only the one
    // passed in.
    current.validate();
    co_return current;
}

} // namespace veltrano::gateway
