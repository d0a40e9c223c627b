#pragma once
// The instant mail service: the entry point a background service host runs
// in a worker of its own. Each cycle opens the local data and the offline
// copy, writes a heartbeat every 60 s and runs the supervisor until the host
// sends "stop" or "reload" or the supervisor ends by itself; a "reload"
// closes everything and starts a new cycle, anything else stops the service
// (it asks the host to stop it). Nothing starts it on the product's
// platform.

#include "mail/access/mail_access.h"
#include "mail/gateway/mail_gateway_options.h"
#include "platform/background_service_host.h"
#include "platform/clock.h"
#include "platform/secure_store.h"
#include "sync/instant_mail/idle_session.h"

#include <QCoroTask>
#include <QString>

namespace veltrano {
class MailNotifications;
}

namespace veltrano::instant_mail {

struct InstantMailServiceEnvironment {
    QString supportFolder;
    SecureStore &secureStore;
    MailNotifications &notifications;
    Clock &clock = Clock::system();
    gateway::MailGatewayOptions gatewayOptions{};
    // ImapIdleSession with the gateway options when empty.
    IdleSessionFactory sessionFactory{};
    // A new gateway per account, with the gateway options, when empty.
    MailAccessFactory mailAccessFactory{};
};

inline constexpr std::chrono::seconds heartbeatInterval{60};

QCoro::Task<void> instantMailServiceEntry(BackgroundServiceHost &host, InstantMailServiceEnvironment environment);

} // namespace veltrano::instant_mail
