#pragma once
// The mail access served by a MailGateway: what the workspace and start-up
// ask of a mailbox goes to the gateway unchanged, failures included.
//
// Each call holds the gateway by shared pointer until it ends, so a task
// that outlives its owner (closeBrowsing when the window closes) never
// reaches a destroyed gateway.

#include "mail/access/mail_access.h"
#include "mail/gateway/mail_gateway.h"
#include "mail/gateway/mail_gateway_options.h"

#include <memory>

namespace veltrano {

class GatewayMailAccess : public MailAccess {
public:
    explicit GatewayMailAccess(std::shared_ptr<gateway::MailGateway> gateway) : _gateway(std::move(gateway)) {}

    QCoro::Task<QList<MailFolder>> folders(ClientAccount account) override;
    QCoro::Task<QList<MailItem>> messages(ClientAccount account, QString folderPath) override;
    QCoro::Task<QList<MailItem>> refreshLoadedHeaders(ClientAccount account, QString folderPath,
                                                      QList<MailItem> loaded) override;
    QCoro::Task<MailItem> read(ClientAccount account, MailItem message) override;
    QCoro::Task<std::optional<MailItem>> prefetchBody(ClientAccount account, MailItem message) override;
    QCoro::Task<MailItem> downloadAttachments(ClientAccount account, MailItem message) override;
    QCoro::Task<void> verify(ClientAccount account) override;
    // On a new gateway with this one's options and no resolver.
    QCoro::Task<void> verifyFreshCredentials(ClientAccount account) override;
    void configureBrowseAccounts(const QList<ClientAccount> &accounts) override
    {
        _gateway->configureBrowseAccounts(accounts);
    }
    QCoro::Task<void> closeBrowsing() override;

    gateway::MailGateway &gateway() const { return *_gateway; }

    // A new gateway with the owner's resolver for each owner.
    static MailAccessFactory factory(gateway::MailGatewayOptions options);
    // The same with the default options, made when the first gateway is:
    // their TLS configuration loads the TLS backend, which a start should
    // not wait for before its window is drawn.
    static MailAccessFactory factory();

private:
    std::shared_ptr<gateway::MailGateway> _gateway;
};

} // namespace veltrano
