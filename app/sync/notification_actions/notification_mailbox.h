#pragma once
// What a notification action needs of a mailbox: the folder list, marking
// a message read and moving it. GatewayNotificationMailbox serves it from a
// mail gateway; tests give a scripted one. Acting by uid relies on the
// gateway's UIDVALIDITY check: after a validity change it acts on nothing.

#include "domain/client_account.h"
#include "domain/mail_folder.h"
#include "domain/mail_item.h"
#include "mail/access/mail_access.h"
#include "mail/gateway/mail_gateway.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace veltrano {

class NotificationMailbox {
public:
    virtual ~NotificationMailbox() = default;
    virtual QCoro::Task<QList<MailFolder>> folders(ClientAccount account) = 0;
    virtual QCoro::Task<void> markRead(ClientAccount account, MailItem message) = 0;
    virtual QCoro::Task<void> move(ClientAccount account, MailItem message, QString destination) = 0;
    virtual QCoro::Task<void> closeBrowsing() = 0;
};

// A new mailbox whose accounts go through `resolver`.
using NotificationMailboxFactory = std::function<std::shared_ptr<NotificationMailbox>(MailAccountResolver resolver)>;

class GatewayNotificationMailbox : public NotificationMailbox {
public:
    explicit GatewayNotificationMailbox(std::shared_ptr<gateway::MailGateway> gateway) : _gateway(std::move(gateway)) {}

    QCoro::Task<QList<MailFolder>> folders(ClientAccount account) override
    {
        const auto gateway = _gateway;
        co_return co_await gateway->folders(std::move(account));
    }
    QCoro::Task<void> markRead(ClientAccount account, MailItem message) override
    {
        const auto gateway = _gateway;
        co_await gateway->flag(std::move(account), std::move(message), true);
    }
    QCoro::Task<void> move(ClientAccount account, MailItem message, QString destination) override
    {
        const auto gateway = _gateway;
        co_await gateway->move(std::move(account), std::move(message), std::move(destination));
    }
    QCoro::Task<void> closeBrowsing() override
    {
        const auto gateway = _gateway;
        co_await gateway->closeBrowsing();
    }

    static NotificationMailboxFactory factory(gateway::MailGatewayOptions options = {})
    {
        return [options](MailAccountResolver resolver) -> std::shared_ptr<NotificationMailbox> {
            return std::make_shared<GatewayNotificationMailbox>(
                std::make_shared<gateway::MailGateway>(std::move(resolver), options));
        };
    }

private:
    std::shared_ptr<gateway::MailGateway> _gateway;
};

} // namespace veltrano
