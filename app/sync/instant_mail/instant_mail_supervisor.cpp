/*
 * Runs the instant-mail watch. start() reads the accounts and keeps the Google ones that have a
 * mail credential and are not hidden. When the store's switches allow it, it creates one
 * ImapIdleWatcher per account, starts a first refresh for each, and then waits on a shared
 * Watching record that every watcher task counts down as it ends. Arrivals and status sentences
 * come back from the watchers through the store, the diagnostic log and the refresher. stop() sets
 * _stopped, stops and closes every watcher, and waits for the shared record to complete before it
 * awaits the refresher's stop.
 */
#include "sync/instant_mail/instant_mail_supervisor.h"

#include "core/async/shared_outcome.h"
#include "core/async/spawn.h"
#include "core/utc_timestamp.h"
#include "diagnostics/diagnostic_log.h"

namespace veltrano::instant_mail {

// The watchers' results, complete when the last one ends.
struct InstantMailSupervisor::Watching {
    // Number of watcher tasks still running; the task that brings it to zero sets done.
    int running = 0;
    // Set by any watcher whose run ended as stopped; it becomes the value of done.
    bool anyStopped = false;
    async::SharedOutcome<bool> done;
};

InstantMailSupervisor::InstantMailSupervisor(BackgroundServiceHost &host, ClientStore &store,
                                             InstantMailRefresher::ReadAccounts readAccounts,
                                             ImapIdleWatcher::Resolver resolver, InstantMailRefresher &refresher,
                                             IdleSessionFactory sessionFactory, Clock &clock)
    : _host(host), _store(store), _readAccounts(std::move(readAccounts)), _resolver(std::move(resolver)),
      _refresher(refresher), _sessionFactory(std::move(sessionFactory)), _clock(clock)
{
}

InstantMailSupervisor::~InstantMailSupervisor() = default;

// The first two switches count as on unless they are stored as exactly "false". The last two count
// as on only when they are stored as exactly "true", so any other value leaves instant mail off.
bool InstantMailSupervisor::switchedOn()
{
    return _store.syncMeta(QStringLiteral("backgroundEnabled")) != u"false" &&
           _store.syncMeta(QStringLiteral("autoSync")) != u"false" &&
           _store.syncMeta(QStringLiteral("mailNotifications")) == u"true" &&
           _store.syncMeta(QStringLiteral("phoneOnlyGmailWatch")) == u"true";
}

// Writes the sentence under the account's own key and also under the shared instantMailStatus key,
// so the latest sentence from any account overwrites the shared one.
void InstantMailSupervisor::status(const ClientAccount &account, const QString &sentence)
{
    _store.setSyncMeta(QStringLiteral("instant-mail:") + account.id(), sentence);
    _store.setSyncMeta(QStringLiteral("instantMailStatus"), sentence);
    DiagnosticLog::record(QStringLiteral("gmail_idle_status"), {.failureType = sentence});
}

QCoro::Task<bool> InstantMailSupervisor::start()
{
    auto reading = _readAccounts();
    const QList<ClientAccount> accounts = co_await std::move(reading);
    QList<ClientAccount> eligible;
    for (const ClientAccount &account : accounts) {
        if (account.oauthProvider() == u"google" && account.hasMailCredential() &&
            _store.syncMeta(QStringLiteral("hidden-account:") + account.id()) != u"true")
            eligible.append(account);
    }
    // _stopped and the switches are checked after the accounts have been read, so a stop() that
    // ran during the read makes start() return false without creating watchers.
    if (_stopped || !switchedOn() || eligible.isEmpty())
        co_return false;
    if (_host.hasPersistentNotification())
        _host.setNotification(QStringLiteral("Veltrano"),
                              eligible.size() == 1
                                  ? QStringLiteral("Watching for new mail")
                                  : QStringLiteral("Watching %1 inboxes for new mail").arg(eligible.size()));
    if (_stopped)
        co_return false;
    DiagnosticLog::record(QStringLiteral("gmail_watcher_start"));
    for (const ClientAccount &account : eligible) {
        // Each arrival stamps the last-signal time, logs it, and waits on a refresh request for
        // the account the watcher reports.
        auto onArrival = [this](ClientAccount arrived) -> QCoro::Task<void> {
            _store.setSyncMeta(QStringLiteral("instantMailLastSignalAt"), formatUtcTimestamp(_clock.now()));
            DiagnosticLog::record(QStringLiteral("gmail_idle_arrival"));
            auto requested = _refresher.request(std::move(arrived));
            co_await std::move(requested);
        };
        auto onStatus = [this, account](const QString &sentence) { status(account, sentence); };
        _watchers.push_back(std::make_unique<ImapIdleWatcher>(account, _resolver, onArrival, onStatus,
                                                              _sessionFactory, _clock));
        // The first refresh of each account is started detached, without waiting for it.
        async::spawn(_refresher.request(account));
    }
    // The record is shared with every watcher task and also kept in _watching, so stop() can await
    // the same done value.
    const auto watching = std::make_shared<Watching>();
    watching->running = int(_watchers.size());
    _watching = watching;
    for (const std::unique_ptr<ImapIdleWatcher> &watcher : _watchers) {
        async::spawn([](ImapIdleWatcher *w, std::shared_ptr<Watching> all) -> QCoro::Task<void> {
            // A run() that throws keeps this starting value and so counts as stopped. Example with
            // two watchers, one ending stopped and one without IDLE: running goes from 2 to 1 with
            // anyStopped true, then to 0, and done becomes true.
            IdleWatcherResult result = IdleWatcherResult::stopped;
            try {
                result = co_await w->run();
            } catch (...) {
                // run() ends only by stop or missing IDLE; count it as ended.
            }
            if (result == IdleWatcherResult::stopped)
                all->anyStopped = true;
            if (--all->running == 0)
                all->done.setValue(all->anyStopped);
        }(watcher.get(), watching));
    }
    // Resolves only when the last watcher task has ended: true if any ended stopped, false if all
    // ended another way.
    co_return co_await watching->done;
}

QCoro::Task<void> InstantMailSupervisor::stop()
{
    // Set first, so a start() that is still reading accounts returns false instead of creating
    // watchers.
    _stopped = true;
    // The refresher's stop is started now but awaited only at the end, after the watchers are
    // closed and their tasks have ended.
    auto refresherStopping = _refresher.stop();
    // Every watcher is told to stop before any close is awaited.
    for (const std::unique_ptr<ImapIdleWatcher> &watcher : _watchers)
        watcher->stop();
    for (const std::unique_ptr<ImapIdleWatcher> &watcher : _watchers) {
        auto closing = watcher->close();
        co_await std::move(closing);
    }
    // When start() never reached the watchers, _watching is null and nothing is awaited here.
    if (const std::shared_ptr<Watching> watching = _watching)
        (void)co_await watching->done;
    co_await std::move(refresherStopping);
}

} // namespace veltrano::instant_mail
