#include "ui/workspace/workspace_sync_job.h"

#include "data/settings/client_store.h"

#include "domain/mail_failure.h"
#include "ui/workspace/workspace_state.h"

#include <QPointer>

#include <algorithm>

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

WorkspaceSyncJob::WorkspaceSyncJob(WorkspaceState &workspace, ClientStore &store, WorkspaceSyncPasses passes,
                                   const WorkspaceAccounts &accounts, const MailboxView &view,
                                   MailboxRefresh &mailboxRefresh, WorkspaceSyncStatus &syncStatus)
    : _workspace(workspace), _store(store), _passes(std::move(passes)), _accounts(accounts), _view(view),
      _mailboxRefresh(mailboxRefresh), _syncStatus(syncStatus)
{
}

bool WorkspaceSyncJob::mayHaveWork(const QList<ClientAccount> &accounts) const
{
    for (const ClientAccount &account : accounts) {
        if (!account.hasMailCredential())
            continue;
        if (account.oauthProvider() != kGraph || enrolledInProviderDrafts(_store, account))
            return true;
    }
    return false;
}

bool WorkspaceSyncJob::anyEnrolled(const QList<ClientAccount> &accounts) const
{
    return std::any_of(accounts.begin(), accounts.end(),
                       [&](const ClientAccount &account) { return enrolledInProviderDrafts(_store, account); });
}

QCoro::Task<void> WorkspaceSyncJob::passGate()
{
    const SyncOperationGate gate = _store.operationGate();
    auto passing = gate.run(FlowContext(), [](FlowContext) -> QCoro::Task<bool> { co_return true; });
    co_await std::move(passing);
}

QCoro::Task<bool> WorkspaceSyncJob::run()
{
    const QPointer<WorkspaceState> self(&_workspace);
    ClientStore &store = _store;
    const QList<ClientAccount> accounts = _accounts.list();
    const bool anyone = std::any_of(accounts.begin(), accounts.end(),
                                    [&](const ClientAccount &account) { return takesPart(store, account); });
    if (!anyone) {
        _syncStatus.clearSyncStatus();
        co_return false;
    }
    // The passes are copies: the workspace may end while they run.
    const WorkspaceSyncPasses passes = _passes;
    bool failed = false;
    // The first failure that retrying alone will not clear; it is the run's
    // failure, so the status line can say what to do.
    std::exception_ptr lasting;
    const auto fail = [&] {
        failed = true;
        if (!lasting && lastingFailure(std::current_exception()))
            lasting = std::current_exception();
    };
    bool synchronised = false;
    if (passes.settings) {
        try {
            auto syncing = passes.settings(accounts);
            const SettingsSyncSummary summary = co_await std::move(syncing);
            if (!self)
                co_return summary.paired;
            _syncStatus.setSettingsSync(summary);
            synchronised = summary.paired;
            failed = summary.failed;
            if (summary.lastingFailure)
                lasting = std::make_exception_ptr(MailFailure(*summary.lastingFailure));
        } catch (...) {
            fail();
        }
        if (!self)
            co_return synchronised;
    }
    _syncStatus.startDraftPasses();
    bool runAgainSoon = false;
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
            _syncStatus.addDraftPass(account.id(), outcome);
            runAgainSoon = runAgainSoon || outcome.runAgainSoon;
        } catch (...) {
            fail();
        }
        if (!self)
            co_return synchronised;
    }
    // Queued edits go up a batch per pass: the rest follow soon, not after
    // the whole interval.
    if (runAgainSoon)
        _workspace.synchronisationScheduler()->request();
    if (_view.showsLocalDrafts()) {
        auto loading = _mailboxRefresh.loadDrafts();
        co_await std::move(loading);
    }
    if (lasting)
        std::rethrow_exception(lasting);
    // Transient on purpose: the flag is what tells the status line to name a
    // failure rather than say that sync will retry automatically, and every
    // failure that retrying cannot clear was rethrown above; this one only
    // says that the passes will run again. Nothing else reads the flag (the
    // scheduler backs off for every failure alike).
    if (failed)
        throw MailFailure(QStringLiteral("Some mailbox changes could not finish. Saved work will retry."), true);
    co_return synchronised;
}

} // namespace veltrano
