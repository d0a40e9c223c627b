/*
 * Runs the instant-mail background worker as a series of cycles. instantMailServiceEntry routes
 * the host's stop and reload commands to the current Cycle and calls runCycle() until a cycle
 * returns false. Each runCycle opens local data and the mailbox cache, builds the resolver,
 * refresher and supervisor, and starts the supervisor in a spawned coroutine. It waits until a
 * host command or the end of start() signals the Cycle, stops the supervisor and closes the cache
 * and data. On a clean end without reload it first asks the host to stop the service.
 */
#include "sync/instant_mail/instant_mail_service.h"

#include "core/async/shared_outcome.h"
#include "core/async/spawn.h"
#include "core/failure_type_name.h"
#include "core/utc_timestamp.h"
#include "data/cache/mailbox_cache.h"
#include "data/local/local_data.h"
#include "data/vaults/account_vault.h"
#include "data/vaults/mail_cache_vault.h"
#include "diagnostics/diagnostic_log.h"
#include "mail/access/gateway_mail_access.h"
#include "mail/oauth/background_oauth_resolver.h"
#include "sync/instant_mail/imap_idle_session.h"
#include "sync/instant_mail/instant_mail_supervisor.h"

#include <QDir>

namespace veltrano::instant_mail {

namespace {

// The command that ended a cycle and the wait for it.
struct Cycle {
    QString command;
    async::SharedOutcome<bool> ended;

    // Only the first signal is kept. An empty command, sent when the supervisor's start() ends,
    // leads to a stop rather than a reload.
    void signal(const QString &value)
    {
        if (ended.done())
            return;
        command = value;
        ended.setValue(true);
    }
};

// Heartbeats of one cycle: one at once, then every 60 s while running.
class Heartbeat {
public:
    Heartbeat(ClientStore &store, Clock &clock) : _store(store), _clock(clock) { beat(); }

private:
    void beat()
    {
        try {
            _store.setSyncMeta(QStringLiteral("instantMailLastHeartbeatAt"), formatUtcTimestamp(_clock.now()));
        } catch (...) {
            // A missed heartbeat only ages the last one.
        }
        // Logs the first beat and every 15th after it, counting 0, 15, 30 and so on.
        if (_count % 15 == 0)
            DiagnosticLog::record(QStringLiteral("gmail_service_heartbeat"));
        ++_count;
        // Each beat arms the next one. The timer belongs to the Heartbeat, and its callback
        // captures this.
        _timer = _clock.startTimer(heartbeatInterval, [this] { beat(); });
    }

    ClientStore &_store;
    Clock &_clock;
    int _count = 0;
    std::unique_ptr<ClockTimer> _timer;
};

// One cycle: true when the host asked for a reload.
QCoro::Task<bool> runCycle(BackgroundServiceHost &host, const InstantMailServiceEnvironment &env,
                           std::shared_ptr<Cycle> cycle)
{
    auto opening = LocalData::open(env.supportFolder, env.secureStore, env.clock);
    LocalData data = co_await std::move(opening);
    std::unique_ptr<MailboxCache> cache;
    std::exception_ptr failure;
    bool reload = false;
    try {
        // Lives inside the try block, so heartbeats end once the cycle's work ends or fails.
        const Heartbeat heartbeat(data.settings(), env.clock);
        auto openingCache = MailboxCache::open(QDir(env.supportFolder).filePath(QStringLiteral("mail-cache.db")),
                                               MailCacheVault(env.secureStore), env.clock);
        cache = co_await std::move(openingCache);
        const AccountVault vault(env.secureStore);
        // No token refresher: OAuth accounts go out with the vault's tokens.
        const auto resolver = std::make_shared<BackgroundOAuthResolver>(vault, BackgroundOAuthResolver::Refreshers{});
        auto resolve = [resolver](ClientAccount account, bool forceRefresh) {
            return resolver->resolve(std::move(account), forceRefresh);
        };
        auto readAccounts = [vault]() { return vault.read(); };
        const gateway::MailGatewayOptions options = env.gatewayOptions;
        const MailAccessFactory mailAccess =
            env.mailAccessFactory ? env.mailAccessFactory : GatewayMailAccess::factory(options);
        // Ignores the account it is given and builds a new mail access from the factory with the
        // shared resolver on each call; the refresher keeps one per account.
        InstantMailRefresher refresher(
            *cache, [resolve, mailAccess](const ClientAccount &) { return mailAccess(resolve); }, readAccounts,
            data.settings(), env.notifications, env.clock);
        IdleSessionFactory sessions = env.sessionFactory;
        if (!sessions)
            sessions = [options] { return std::make_shared<ImapIdleSession>(options); };
        InstantMailSupervisor supervisor(host, data.settings(), readAccounts, resolve, refresher, sessions, env.clock);
        const auto started = std::make_shared<async::SharedOutcome<bool>>();
        // The supervisor is passed as a raw pointer, and the cycle awaits started before the block
        // ends. The coroutine signals the cycle whether start() returns or throws, so the end of
        // start() also ends the cycle.
        async::spawn([](InstantMailSupervisor *s, std::shared_ptr<async::SharedOutcome<bool>> out,
                        std::shared_ptr<Cycle> c) -> QCoro::Task<void> {
            bool result = false;
            try {
                result = co_await s->start();
            } catch (...) {
                out->setFailure(std::current_exception());
                c->signal(QString());
                co_return;
            }
            out->setValue(result);
            c->signal(QString());
        }(&supervisor, started, cycle));
        (void)co_await cycle->ended;
        auto stopping = supervisor.stop();
        co_await std::move(stopping);
        (void)co_await *started;
        // Only the command "reload" starts another cycle; "stop" or the empty command ends the
        // worker.
        reload = cycle->command == u"reload";
        DiagnosticLog::record(reload ? QStringLiteral("gmail_service_reload") : QStringLiteral("gmail_service_stop"));
    } catch (...) {
        failure = std::current_exception();
    }
    // After a failure, stopping the host is left to the entry function; a reload keeps the service
    // running.
    if (!reload && !failure) {
        auto stoppingHost = host.stopService();
        co_await std::move(stoppingHost);
    }
    if (cache) {
        try {
            auto closing = cache->close();
            co_await std::move(closing);
        } catch (...) {
            // Closing after the work is best effort.
        }
    }
    data.close();
    // The failure surfaces only after the cache and data are closed.
    if (failure)
        std::rethrow_exception(failure);
    co_return reload;
}

} // namespace

QCoro::Task<void> instantMailServiceEntry(BackgroundServiceHost &host, InstantMailServiceEnvironment environment)
{
    DiagnosticLog::record(QStringLiteral("gmail_service_entry"));
    auto cycle = std::make_shared<Cycle>();
    // The handlers capture cycle by reference, so a command reaches whichever Cycle is assigned
    // for the current round.
    const std::unique_ptr<HostSubscription> stops =
        host.on(QStringLiteral("stop"), [&cycle](const std::optional<QVariantMap> &) { cycle->signal(QStringLiteral("stop")); });
    const std::unique_ptr<HostSubscription> reloads = host.on(
        QStringLiteral("reload"), [&cycle](const std::optional<QVariantMap> &) { cycle->signal(QStringLiteral("reload")); });
    std::exception_ptr failure;
    try {
        if (!QDir().mkpath(environment.supportFolder))
            throw StateError(QStringLiteral("The application folder could not be created."));
        for (;;) {
            cycle = std::make_shared<Cycle>();
            auto running = runCycle(host, environment, cycle);
            // Only a reload starts another round, each with a fresh Cycle.
            if (!co_await std::move(running))
                break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Any failure, including an uncreatable support folder, stops the host service on a
    // best-effort basis.
    if (failure) {
        DiagnosticLog::record(QStringLiteral("gmail_service_failed"), {.failureType = failureTypeName(failure)});
        try {
            auto stopping = host.stopService();
            co_await std::move(stopping);
        } catch (...) {
            // The host ends the worker anyway.
        }
    }
    // Flushed on every exit path, after any host stop.
    auto flushing = DiagnosticLog::flush();
    co_await std::move(flushing);
}

} // namespace veltrano::instant_mail
