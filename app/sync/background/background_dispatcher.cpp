/*
 * Builds the background task handlers. The task handler dispatches by task name to the periodic
 * mail check or the pending-delete run and completes any other name at once. The stop handler sets
 * a flag shared with every periodic run of this dispatcher. periodicMail opens the local data and,
 * unless a setting turns background work off, the mail cache, account resolution, the gateway and
 * mail access; it runs a BackgroundRunner over them. It then closes what it opened in a fixed
 * order, whatever the outcome.
 */
#include "sync/background/background_dispatcher.h"

#include "core/failure_type_name.h"
#include "data/cache/mailbox_cache.h"
#include "data/local/local_data.h"
#include "data/vaults/account_vault.h"
#include "data/vaults/mail_cache_vault.h"
#include "diagnostics/diagnostic_log.h"
#include "mail/access/gateway_mail_access.h"
#include "mail/oauth/background_oauth_resolver.h"
#include "notifications/deferred_notification_delete.h"
#include "sync/background/background_maintenance.h"
#include "sync/background/background_runner.h"

#include <QDir>

namespace veltrano {

namespace {

using Environment = std::shared_ptr<const BackgroundDispatcherEnvironment>;

// The result is true when the work finished or was switched off, false after a failure, and
// otherwise whatever the runner answers.
QCoro::Task<bool> periodicMail(Environment env, std::optional<QVariantMap> input, std::shared_ptr<bool> stopped)
{
    std::optional<QString> target;
    // Without the key the target stays unset; with an invalid value the task completes at once,
    // opening nothing.
    if (input && input->contains(QStringLiteral("targetAccountId"))) {
        const QVariant value = input->value(QStringLiteral("targetAccountId"));
        if (!validBackgroundAccountId(value))
            co_return true;
        target = value.toString();
    }
    DiagnosticLog::record(QStringLiteral("background_worker_started"));
    *stopped = false;
    // Declared outside the try block so the cleanup below closes only what was actually opened.
    std::optional<LocalData> data;
    std::unique_ptr<MailboxCache> cache;
    std::shared_ptr<gateway::MailGateway> gateway;
    std::shared_ptr<MailAccess> mail;
    bool result = false;
    std::exception_ptr failure;
    try {
        if (!QDir().mkpath(env->supportFolder))
            throw StateError(QStringLiteral("The application folder could not be created."));
        DiagnosticLog::record(QStringLiteral("background_directory_ready"));
        auto opening = LocalData::open(env->supportFolder, env->secureStore, env->clock);
        data.emplace(co_await std::move(opening));
        DiagnosticLog::record(QStringLiteral("background_local_data_opened"));
        ClientStore &store = data->settings();
        // Only the exact text "false" turns background work off; a missing value leaves it on.
        if (store.syncMeta(QStringLiteral("backgroundEnabled")) == u"false" ||
            store.syncMeta(QStringLiteral("autoSync")) == u"false") {
            result = true;
        } else {
            auto openingCache = MailboxCache::open(QDir(env->supportFolder).filePath(QStringLiteral("mail-cache.db")),
                                                   MailCacheVault(env->secureStore), env->clock);
            cache = co_await std::move(openingCache);
            DiagnosticLog::record(QStringLiteral("background_mail_cache_opened"));
            const AccountVault vault(env->secureStore);
            const auto resolver = std::make_shared<BackgroundOAuthResolver>(vault, env->refreshers);
            const MailAccountResolver resolve = [resolver](ClientAccount account, bool force) {
                return resolver->resolve(std::move(account), force);
            };
            gateway = std::make_shared<gateway::MailGateway>(resolve, env->gatewayOptions);
            // An injected factory replaces the gateway-backed mail access, but the gateway itself
            // is still built for maintenance and closed below.
            mail = env->mailAccessFactory ? env->mailAccessFactory(resolve)
                                          : std::static_pointer_cast<MailAccess>(std::make_shared<GatewayMailAccess>(gateway));
            // The runner polls shouldStop, which reads the flag set by the stop handler.
            BackgroundRunner runner(BackgroundRunnerInputs{
                .store = store,
                .cache = *cache,
                .mail = *mail,
                .readAccounts = [vault]() { return vault.read(); },
                .notifications = env->notifications,
                .maintenance = mailboxSettingsMaintenance(store, data->drafts(), *gateway, env->secureStore),
                .shouldStop = [stopped] { return *stopped; },
                .targetAccountId = target,
                .clock = env->clock,
            });
            auto running = runner.run();
            result = co_await std::move(running);
            DiagnosticLog::record(result ? QStringLiteral("background_worker_completed")
                                         : QStringLiteral("background_worker_retry"));
        }
    } catch (...) {
        // Only the failure's type name is logged, and the task reports false.
        failure = std::current_exception();
        DiagnosticLog::record(QStringLiteral("background_worker_failure"), {.failureType = failureTypeName(failure)});
        result = false;
    }
    // Each close swallows its own failure, so a failing step does not keep the later ones from
    // running.
    if (mail) {
        try {
            auto ending = mail->closeBrowsing();
            co_await std::move(ending);
        } catch (...) {
        }
    }
    if (gateway) {
        try {
            auto ending = gateway->closeBrowsing();
            co_await std::move(ending);
        } catch (...) {
        }
    }
    // The diagnostic log is flushed before the cache and local data close.
    auto flushing = DiagnosticLog::flush();
    co_await std::move(flushing);
    if (cache) {
        try {
            auto closing = cache->close();
            co_await std::move(closing);
        } catch (...) {
        }
    }
    // The local data closes last because the runner's store and drafts come from it.
    if (data)
        data->close();
    co_return result;
}

} // namespace

BackgroundTaskHandlers backgroundDispatcher(BackgroundDispatcherEnvironment environment)
{
    // Shared and const, so the handler and every coroutine it starts keep the environment alive
    // past this call.
    const Environment env = std::make_shared<const BackgroundDispatcherEnvironment>(std::move(environment));
    const auto stopped = std::make_shared<bool>(false);
    BackgroundTaskHandlers handlers;
    handlers.task = [env, stopped](QString taskName, std::optional<QVariantMap> input) -> QCoro::Task<bool> {
        if (taskName == background_task::periodicMail) {
            auto checking = periodicMail(env, std::move(input), stopped);
            co_return co_await std::move(checking);
        }
        if (taskName == background_task::pendingDelete) {
            NotificationActionEnvironment actionEnv{.supportFolder = env->supportFolder,
                                                    .secureStore = env->secureStore,
                                                    .refreshers = env->refreshers,
                                                    .clock = env->clock};
            // An injected mailbox factory is preferred; otherwise a gateway-backed one is built
            // from the same gateway options.
            if (env->mailboxFactory)
                actionEnv.mailboxFactory = env->mailboxFactory;
            else
                actionEnv.mailboxFactory = GatewayNotificationMailbox::factory(env->gatewayOptions);
            const BackgroundMailNotificationAction action(actionEnv);
            auto deleting = runPendingDeleteTask(
                std::move(input), env->supportFolder,
                [action](MailNotificationIntent intent) { return action.run(std::move(intent)); },
                env->notifications, env->clock);
            co_return co_await std::move(deleting);
        }
        // Unknown task names complete as done without doing any work.
        co_return true;
    };
    // Stop only sets the flag; a periodic run ends when its runner next checks shouldStop.
    handlers.stop = [stopped] { *stopped = true; };
    return handlers;
}

} // namespace veltrano
