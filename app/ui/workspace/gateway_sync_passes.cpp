#include "ui/workspace/gateway_sync_passes.h"

#include "data/gate/sync_operation_failures.h"
#include "sync/provider_drafts/draft_state.h"
#include "sync/provider_drafts/provider_draft_sync.h"
#include "sync/settings_sync/imap_foreground_sync.h"

namespace veltrano {

namespace {

// One settings synchronisation per gateway: it keeps what it learnt about
// each mailbox between runs.
struct SettingsSyncHolder {
    std::shared_ptr<GatewayMailAccess> access;
    std::shared_ptr<ImapForegroundSync> sync;
};

} // namespace

WorkspaceSyncPasses gatewaySyncPasses(ClientStore &store, SqliteDraftRepository &drafts, GatewayAccessSource source,
                                      ImapKeyVault keyVault)
{
    auto holder = std::make_shared<SettingsSyncHolder>();
    WorkspaceSyncPasses passes;
    passes.settings = [&store, source, keyVault,
                       holder](QList<ClientAccount> accounts) -> QCoro::Task<SettingsSyncSummary> {
        std::shared_ptr<GatewayMailAccess> access = source ? source() : nullptr;
        if (!access)
            co_return SettingsSyncSummary{};
        if (holder->access != access) {
            holder->sync = std::make_shared<ImapForegroundSync>(store, access->gateway(), keyVault);
            holder->access = access;
        }
        // The run keeps its synchronisation and gateway alive.
        const std::shared_ptr<ImapForegroundSync> sync = holder->sync;
        SettingsSyncSummary summary;
        try {
            auto running = sync->synchronize(std::move(accounts));
            co_await std::move(running);
        } catch (const SyncOperationBusy &) {
            // Nothing ran: the counters still describe the last run.
            throw;
        } catch (...) {
            // The job reports one sentence for every failed step, or the
            // first lasting one; the counters describe what this run saw
            // before it failed.
            summary.failed = true;
        }
        summary.lastingFailure = sync->lastingFailure();
        summary.paired = sync->active();
        summary.conflicts = sync->conflictCount();
        summary.queued = sync->queuedCount();
        co_return summary;
    };
    // The job runs each draft pass inside the operation gate; the pass
    // itself takes no gate. A fresh pass object per account and run.
    passes.providerDrafts = [&store, &drafts, source](ClientAccount account,
                                                      FlowContext) -> QCoro::Task<ProviderDraftPassOutcome> {
        const std::shared_ptr<GatewayMailAccess> access = source ? source() : nullptr;
        if (!access)
            co_return ProviderDraftPassOutcome{};
        ProviderDraftSync sync = enrollingProviderDraftSync(store, drafts, access->gateway());
        auto running = sync.synchronize(std::move(account));
        const ProviderDraftSyncResult result = co_await std::move(running);
        ProviderDraftPassOutcome outcome;
        outcome.conflicts = result.conflicts;
        outcome.queued = result.queuedEdits;
        for (const QString &id : result.conflictDraftIds)
            outcome.conflictingDraftIds.insert(id);
        outcome.stops = result.stops;
        outcome.runAgainSoon = result.runAgainSoon;
        co_return outcome;
    };
    return passes;
}

} // namespace veltrano
