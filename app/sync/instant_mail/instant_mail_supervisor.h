#pragma once
// Starts one IDLE watcher per eligible account (Google sign-in, a mail
// credential, not hidden) and feeds their arrival signals to the refresher.
// Instant mail runs only while "mailNotifications" and
// "phoneOnlyGmailWatch" are "true" and neither "backgroundEnabled" nor
// "autoSync" is "false". Single use: once stopped, start() answers false.

#include "data/settings/client_store.h"
#include "platform/background_service_host.h"
#include "platform/clock.h"
#include "sync/instant_mail/imap_idle_watcher.h"
#include "sync/instant_mail/instant_mail_refresher.h"

#include <QCoroTask>

#include <memory>
#include <vector>

namespace veltrano::instant_mail {

class InstantMailSupervisor {
public:
    // Everything given must outlive the supervisor and its stop().
    InstantMailSupervisor(BackgroundServiceHost &host, ClientStore &store, InstantMailRefresher::ReadAccounts readAccounts,
                          ImapIdleWatcher::Resolver resolver, InstantMailRefresher &refresher,
                          IdleSessionFactory sessionFactory, Clock &clock = Clock::system());
    ~InstantMailSupervisor();

    // True when at least one watcher ended because it was stopped; false
    // when nothing started or every server lacked IDLE.
    QCoro::Task<bool> start();
    QCoro::Task<void> stop();

private:
    struct Watching;
    bool switchedOn();
    void status(const ClientAccount &account, const QString &sentence);

    BackgroundServiceHost &_host;
    ClientStore &_store;
    InstantMailRefresher::ReadAccounts _readAccounts;
    ImapIdleWatcher::Resolver _resolver;
    InstantMailRefresher &_refresher;
    IdleSessionFactory _sessionFactory;
    Clock &_clock;
    std::vector<std::unique_ptr<ImapIdleWatcher>> _watchers;
    std::shared_ptr<Watching> _watching;
    bool _stopped = false;
};

} // namespace veltrano::instant_mail
