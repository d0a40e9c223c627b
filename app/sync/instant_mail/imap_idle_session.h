#pragma once
// IdleSession on the IMAP library. Every network step is limited to the
// gateway options' step limit (25 s in production). Only an EXISTS that
// grew the count is an arrival; EXPUNGE, RECENT, flag changes and an EXISTS
// that did not grow are ignored. The end of IDLE, a lost connection or a
// failed read is `disconnected`.

#include "mail/gateway/mail_gateway_options.h"
#include "sync/instant_mail/idle_session.h"

namespace veltrano::imap {
class ImapSession;
}

namespace veltrano::instant_mail {

class ImapIdleSession : public IdleSession, public std::enable_shared_from_this<ImapIdleSession> {
public:
    explicit ImapIdleSession(gateway::MailGatewayOptions options = {});
    ~ImapIdleSession() override;

    QCoro::Task<void> connect(ClientAccount account) override;
    bool supportsIdle() const override;
    void setSignalHandler(std::function<void(IdleSignal)> handler) override;
    QCoro::Task<void> startIdle() override;
    QCoro::Task<void> close() override;

private:
    struct Shared;
    static QCoro::Task<void> pump(std::shared_ptr<Shared> shared);

    gateway::MailGatewayOptions _options;
    std::shared_ptr<Shared> _shared;
};

} // namespace veltrano::instant_mail
