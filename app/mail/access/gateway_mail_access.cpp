/*
 * Forwards each MailAccess call to the shared MailGateway and hands back its result or failure
 * unchanged. Each coroutine keeps a local shared pointer until it returns, so the gateway outlives
 * the call even if this object is destroyed while the call is suspended. The factory gives each
 * owner a new gateway built with that owner's resolver.
 */
#include "mail/access/gateway_mail_access.h"

namespace veltrano {

// Every call copies the gateway's pointer before its first suspension and
// uses only the copy afterwards.

QCoro::Task<QList<MailFolder>> GatewayMailAccess::folders(ClientAccount account)
{
    const std::shared_ptr<gateway::MailGateway> gateway = _gateway;
    // The gateway's task is made with the moved arguments before it is awaited, so the task owns
    // everything it needs across the suspension.
    auto listing = gateway->folders(std::move(account));
    co_return co_await std::move(listing);
}

QCoro::Task<QList<MailItem>> GatewayMailAccess::messages(ClientAccount account, QString folderPath)
{
    const std::shared_ptr<gateway::MailGateway> gateway = _gateway;
    auto listing = gateway->messages(std::move(account), std::move(folderPath));
    co_return co_await std::move(listing);
}

QCoro::Task<QList<MailItem>> GatewayMailAccess::refreshLoadedHeaders(ClientAccount account, QString folderPath,
                                                                     QList<MailItem> loaded)
{
    const std::shared_ptr<gateway::MailGateway> gateway = _gateway;
    auto refreshing = gateway->refreshLoadedHeaders(std::move(account), std::move(folderPath), std::move(loaded));
    // The refreshed list comes back exactly as the gateway returns it.
    co_return co_await std::move(refreshing);
}

QCoro::Task<MailItem> GatewayMailAccess::read(ClientAccount account, MailItem message)
{
    const std::shared_ptr<gateway::MailGateway> gateway = _gateway;
    auto reading = gateway->read(std::move(account), std::move(message));
    co_return co_await std::move(reading);
}

QCoro::Task<std::optional<MailItem>> GatewayMailAccess::prefetchBody(ClientAccount account, MailItem message)
{
    const std::shared_ptr<gateway::MailGateway> gateway = _gateway;
    auto reading = gateway->prefetchBody(std::move(account), std::move(message));
    // An empty result from the gateway is passed on as it is, not treated as a failure.
    co_return co_await std::move(reading);
}

QCoro::Task<MailItem> GatewayMailAccess::downloadAttachments(ClientAccount account, MailItem message)
{
    const std::shared_ptr<gateway::MailGateway> gateway = _gateway;
    auto reading = gateway->downloadAttachments(std::move(account), std::move(message));
    co_return co_await std::move(reading);
}

QCoro::Task<void> GatewayMailAccess::verify(ClientAccount account)
{
    const std::shared_ptr<gateway::MailGateway> gateway = _gateway;
    auto verifying = gateway->verify(std::move(account));
    // Awaiting the task lets the gateway's exception reach the caller even though there is no
    // result.
    co_await std::move(verifying);
}

QCoro::Task<void> GatewayMailAccess::verifyFreshCredentials(ClientAccount account)
{
    // `_gateway` is used only to copy its options, before any suspension, and the static call that
    // follows does not touch this gateway.
    gateway::MailGatewayOptions options = _gateway->options();
    auto verifying = gateway::MailGateway::verifyFreshCredentials(std::move(account), std::move(options));
    co_await std::move(verifying);
}

QCoro::Task<void> GatewayMailAccess::closeBrowsing()
{
    const std::shared_ptr<gateway::MailGateway> gateway = _gateway;
    // Awaited through the local copy, so the sessions can still be closed after the window's owner
    // has let go of this access.
    auto closing = gateway->closeBrowsing();
    co_await std::move(closing);
}

MailAccessFactory GatewayMailAccess::factory(gateway::MailGatewayOptions options)
{
    // The options are captured by value and given to each gateway without being moved, so they
    // stay whole for every later owner.
    return [options = std::move(options)](MailAccountResolver resolver) -> std::shared_ptr<MailAccess> {
        return std::make_shared<GatewayMailAccess>(
            std::make_shared<gateway::MailGateway>(std::move(resolver), options));
    };
}

MailAccessFactory GatewayMailAccess::factory()
{
    // The default options are built each time the returned function runs, not when factory() is
    // called.
    return [](MailAccountResolver resolver) { return factory(gateway::MailGatewayOptions{})(std::move(resolver)); };
}

} // namespace veltrano
