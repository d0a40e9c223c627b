// The 300 s synchronisation job: the mailbox settings of all accounts, then
// one provider-draft pass per enrolled account, each through the settings
// store's operation gate, which serialises them with other processes. A
// failed step (a busy gate included) does not stop the others; the job then
// fails with one sentence and the scheduler retries.

#include "ui/workspace/workspace_state.h"

#include "data/settings/client_store.h"

#include "domain/mail_failure.h"

#include <QPointer>

namespace veltrano {

namespace {

const QString kGraph = QStringLiteral("microsoft_graph");

bool enrolledInProviderDrafts(ClientStore &store, const ClientAccount &account)
{
    return store.syncMeta(QStringLiteral("provider-drafts:") + account.id()) == QStringLiteral("true");
}

// Graph accounts take part only for what the mailbox synchronises for them.
bool takesPart(ClientStore &store, const ClientAccount &account)
{
    if (!account.hasMailCredential())
        return false;
    if (account.oauthProvider() != kGraph)
        return true;
    return enrolledInProviderDrafts(store, account) ||
           store.isImapManaged(QStringLiteral("signature:") + account.id()) ||
           store.isImapManaged(QStringLiteral("identity:") + account.id()) ||
           store.syncMeta(QStringLiteral("imap-preferences-account")) == account.id();
}

} // namespace

QCoro::Task<void> WorkspaceState::automaticSync()
{
    const SyncOperationGate gate = _in.store.operationGate();
    auto passing = gate.run(FlowContext(), [](FlowContext) -> QCoro::Task<bool> { co_return true; });
    co_await std::move(passing);
}

QCoro::Task<bool> WorkspaceState::automaticImapSync()
{
    const QPointer<WorkspaceState> self(this);
    ClientStore &store = _in.store;
    const QList<ClientAccount> accounts = _accounts;
    const bool anyone = std::any_of(accounts.begin(), accounts.end(),
                                    [&](const ClientAccount &account) { return takesPart(store, account); });
    if (!anyone) {
        if (!_syncStatus.isEmpty()) {
            _syncStatus.clear();
            Q_EMIT changed();
        }
        co_return false;
    }
    // The passes are copies: the workspace may end while they run.
    const WorkspaceSyncPasses passes = _in.syncPasses;
    bool failed = false;
    bool synchronised = false;
    if (passes.settings) {
        try {
            auto syncing = passes.settings(accounts);
            synchronised = co_await std::move(syncing);
        } catch (...) {
            failed = true;
        }
        if (!self)
            co_return synchronised;
    }
    _draftConflictCount = 0;
    _draftQueuedCount = 0;
    _providerConflicts.clear();
    for (const ClientAccount &account : accounts) {
        if (!account.hasMailCredential() || !enrolledInProviderDrafts(store, account))
            continue;
        synchronised = true;
        if (!passes.providerDrafts)
            continue;
        try {
            const SyncOperationGate gate = store.operationGate();
            auto pass = passes.providerDrafts;
            auto running = gate.run(FlowContext(), [pass, account](FlowContext held) { return pass(account, held); });
            const ProviderDraftPassOutcome outcome = co_await std::move(running);
            if (!self)
                co_return synchronised;
            _draftConflictCount += outcome.conflicts;
            _draftQueuedCount += outcome.queued;
            if (!outcome.conflictingDraftIds.isEmpty())
                _providerConflicts.insert(account.id(), outcome.conflictingDraftIds);
        } catch (...) {
            failed = true;
        }
        if (!self)
            co_return synchronised;
    }
    if (showsLocalDrafts()) {
        auto loading = loadDrafts();
        co_await std::move(loading);
    }
    if (failed)
        throw MailFailure(QStringLiteral("Some mailbox changes could not finish. Saved work will retry."));
    co_return synchronised;
}

} // namespace veltrano
