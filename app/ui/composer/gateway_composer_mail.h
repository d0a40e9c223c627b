/*
 * Connects the composer's send to the workspace gateway. It holds a shared GatewayMailAccess and
 * passes every argument of send to gateway().send by move, returning that call's optional message
 * to the composer as it is.
 */
#pragma once
// The composer's sends through the workspace's mail gateway.

#include "mail/access/gateway_mail_access.h"
#include "ui/composer/composer_state.h"

#include <memory>

namespace veltrano::composer {

class GatewayComposerMail : public ComposerMail {
public:
    explicit GatewayComposerMail(std::shared_ptr<GatewayMailAccess> access) : _access(std::move(access)) {}
    QCoro::Task<std::optional<QString>> send(ClientAccount account, QString to, QString subject, QString body,
                                             QList<MailAttachment> attachments, QString bcc, QString cc,
                                             std::optional<QString> html, ReplyContext replyContext) override
    {
        // The access stays alive for as long as the send runs.
        const std::shared_ptr<GatewayMailAccess> access = _access;
        // The gateway's task is built before the await, while the local copy holds the access.
        auto sending = access->gateway().send(std::move(account), std::move(to), std::move(subject), std::move(body),
                                              std::move(attachments), std::move(bcc), std::move(cc), std::move(html),
                                              std::move(replyContext));
        co_return co_await std::move(sending);
    }

private:
    // Shared ownership, moved in from the constructor.
    std::shared_ptr<GatewayMailAccess> _access;
};

} // namespace veltrano::composer
