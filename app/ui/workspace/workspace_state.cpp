#include "ui/workspace/workspace_state.h"

#include "data/cache/mailbox_cache.h"
#include "data/drafts/sqlite_draft_repository.h"
#include "data/settings/client_store.h"

#include "core/async/spawn.h"
#include "data/gate/sync_operation_failures.h"
#include "data/settings/appearance_preferences.h"
#include "domain/mail_failure.h"
#include "mail/access/gateway_mail_access.h"

#include <QPointer>

using namespace std::chrono_literals;

namespace veltrano {

namespace {

const QString kChecksAutomatically = QStringLiteral("Mail checks automatically");
const QString kOffline = QStringLiteral("Mail offline \u2014 retrying automatically");
const QString kActionFailed = QStringLiteral("The action could not be completed. Your existing data has been kept.");

QCoro::Task<void> invoke(WorkspaceState::Action action)
{
    auto running = action();
    co_await std::move(running);
}

QCoro::Task<void> closeBrowsingOf(std::shared_ptr<MailAccess> gateway)
{
    auto closing = gateway->closeBrowsing();
    co_await std::move(closing);
}

QCoro::Task<void> disposeOf(std::shared_ptr<AutomaticSync> scheduler)
{
    auto disposal = scheduler->dispose();
    co_await std::move(disposal);
}

QCoro::Task<bool> answerFalse() { co_return false; }

// The resolver of the workspace's mail access. It may be called after the
// workspace has gone (by a closeBrowsing still under way); accounts then
// pass unchanged.
QCoro::Task<ClientAccount> resolveFor(QPointer<WorkspaceState> self, ClientAccount account, bool forceRefresh)
{
    if (!self)
        co_return account;
    auto resolving = self->resolveOAuthAccount(std::move(account), forceRefresh);
    co_return co_await std::move(resolving);
}

// The job is a copy: the workspace and its jobs may be gone before the run
// ends.
QCoro::Task<bool> runJob(AutomaticSync::Job job)
{
    auto running = job();
    co_return co_await std::move(running);
}

bool isTransientMailFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const MailFailure &f) {
        return f.transient();
    } catch (...) {
        return false;
    }
}

} // namespace

WorkspaceState::WorkspaceState(WorkspaceInputs inputs, WorkspaceJobs jobs, QObject *parent)
    : QObject(parent), _in(std::move(inputs)), _jobs(std::move(jobs)), _mailStatus(kChecksAutomatically)
{
    _readUpdates.setValue(true);
    const QPointer<WorkspaceState> self(this);
    // Jobs and reports run only while the workspace exists; end() disposes
    // the schedulers, and a run still in progress keeps them alive.
    auto jobOf = [self](AutomaticSync::Job WorkspaceJobs::*job) -> AutomaticSync::Job {
        return [self, job]() -> QCoro::Task<bool> {
            if (!self)
                return answerFalse();
            if ((self->_jobs).*job)
                return runJob((self->_jobs).*job);
            return job == &WorkspaceJobs::mailRefresh ? self->automaticMailRefresh() : self->automaticImapSync();
        };
    };
    _mailRefreshScheduler = AutomaticSync::create(
        _in.clock, jobOf(&WorkspaceJobs::mailRefresh), [self] { return self && self->mailRefreshCanRun(); },
        [self](AutomaticSyncState state, std::exception_ptr failure) {
            if (self)
                self->reportMailRefresh(state, failure);
        },
        60s);
    _syncScheduler = AutomaticSync::create(
        _in.clock, jobOf(&WorkspaceJobs::synchronisation), [self] { return self && self->synchronisationCanRun(); },
        [self](AutomaticSyncState state, std::exception_ptr) {
            if (self)
                self->reportSynchronisation(state);
        },
        300s);
}

WorkspaceState::~WorkspaceState() { end(); }

void WorkspaceState::start()
{
    if (_started)
        return;
    _started = true;
    ensureDeviceAppearanceLocal(_in.store);
    if (_in.cacheUnavailable)
        _storageStatus = QStringLiteral("Offline storage unavailable");
    _storeChanges = connect(&_in.store.localChanges(), &LocalChangeEvents::changed, this, &WorkspaceState::onLocalChange);
    async::spawn(loadAccounts());
    _draftChanges = connect(&_in.drafts.localChanges(), &LocalChangeEvents::changed, this, &WorkspaceState::onLocalChange);
    async::spawn(loadDraftCountSafely());
}

void WorkspaceState::onLocalChange()
{
    async::spawn(loadDraftCountSafely());
    _syncScheduler->request();
}

void WorkspaceState::lifecycleChanged(AppLifecycleState state)
{
    if (_ended)
        return;
    if (state == AppLifecycleState::resumed && !_busy && !showsLocalDrafts() && _selectedAccount)
        async::spawn(showCachedFolder(*_selectedAccount, _currentFolder, true, true));
    // Inactive, hidden and paused windows keep both jobs running.
    const bool active = state != AppLifecycleState::detached;
    _syncScheduler->setActive(active);
    _mailRefreshScheduler->setActive(active);
}

void WorkspaceState::end()
{
    if (_ended)
        return;
    _ended = true;
    disconnect(_storeChanges);
    disconnect(_draftChanges);
    // Neither is awaited: a run in progress ends silently, and the tasks
    // hold the schedulers and the mail access until they are done.
    async::spawn(disposeOf(_mailRefreshScheduler));
    async::spawn(disposeOf(_syncScheduler));
    if (_gateway)
        async::spawn(closeBrowsingOf(_gateway));
}

const std::shared_ptr<MailAccess> &WorkspaceState::gateway()
{
    if (!_gateway) {
        const QPointer<WorkspaceState> self(this);
        auto resolver = [self](ClientAccount account, bool forceRefresh) {
            return resolveFor(self, std::move(account), forceRefresh);
        };
        _gateway = (_in.mailAccess ? _in.mailAccess : GatewayMailAccess::factory())(resolver);
        _gateway->configureBrowseAccounts(_accounts);
    }
    return _gateway;
}

void WorkspaceState::setAccounts(QList<ClientAccount> accounts)
{
    _accounts = std::move(accounts);
    gateway()->configureBrowseAccounts(_accounts);
}

void WorkspaceState::setMessages(QList<MailItem> messages)
{
    _messages = std::move(messages);
    ++_messagesVersion;
}

void WorkspaceState::endSelection()
{
    _selectionMode = false;
    _selectedKeys.clear();
}

void WorkspaceState::dismissError()
{
    if (!_errorBanner)
        return;
    _errorBanner.reset();
    Q_EMIT changed();
}

QCoro::Task<void> WorkspaceState::run(Action action, RunOptions options)
{
    if (_busy)
        co_return;
    const QPointer<WorkspaceState> self(this);
    ++_operationCounter;
    _busy = true;
    _errorBanner.reset();
    Q_EMIT changed();

    std::exception_ptr failure;
    try {
        if (options.waitForReadUpdates) {
            const async::SharedOutcome<bool> tail = _readUpdates;
            co_await tail;
            if (!self)
                co_return;
        }
        if (options.coordinate) {
            SyncOperationGate::WaitCondition waitWhile;
            if (options.waitForCoordination)
                waitWhile = [self] { return !self.isNull(); };
            const SyncOperationGate gate = _in.store.operationGate();
            auto running = gate.run(
                FlowContext(), [action](FlowContext) { return invoke(action); }, std::move(waitWhile));
            co_await std::move(running);
        } else {
            auto running = invoke(std::move(action));
            co_await std::move(running);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        if (options.quietTransientMailFailure && isTransientMailFailure(failure)) {
            _mailStatus = kOffline;
            _mailRefreshScheduler->request();
        } else {
            showMailFailureBanner(failure);
        }
    }
    _busy = false;
    Q_EMIT changed();
}

void WorkspaceState::showMailFailureBanner(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SyncOperationBusy &busy) {
        _errorBanner = busy.message();
    } catch (const MailFailure &f) {
        _errorBanner = f.message();
    } catch (...) {
        _errorBanner = kActionFailed;
    }
}

void WorkspaceState::queueReadUpdate(Action update)
{
    const async::SharedOutcome<bool> previous = _readUpdates;
    async::SharedOutcome<bool> done;
    _readUpdates = done;
    ++_pendingReadUpdates;
    async::spawn(runReadUpdate(previous, done, std::move(update)));
}

QCoro::Task<void> WorkspaceState::runReadUpdate(async::SharedOutcome<bool> previous, async::SharedOutcome<bool> done,
                                                Action update)
{
    const QPointer<WorkspaceState> self(this);
    co_await previous;
    if (self) {
        try {
            auto running = invoke(std::move(update));
            co_await std::move(running);
        } catch (...) {
            // A failed update only leaves the message as it was shown.
        }
    }
    // Later updates and waiting actions go on, also once the workspace has
    // gone (they then stop at their own check).
    done.setValue(true);
    if (self) {
        --_pendingReadUpdates;
        Q_EMIT changed();
    }
}

bool WorkspaceState::mailRefreshCanRun() const
{
    return !_busy && !_accountFlowOpen && _pendingReadUpdates == 0 && !_accountStoreFailed && _topMost;
}

bool WorkspaceState::synchronisationCanRun()
{
    if (_busy || _accountFlowOpen || _accountStoreFailed || _modalFlowOpen || _pullRefreshing ||
        _pendingReadUpdates != 0)
        return false;
    for (const ClientAccount &account : _accounts) {
        if (!account.hasMailCredential())
            continue;
        if (account.oauthProvider() != QStringLiteral("microsoft_graph") ||
            _in.store.syncMeta(QStringLiteral("provider-drafts:") + account.id()) == QStringLiteral("true"))
            return true;
    }
    return false;
}

void WorkspaceState::reportMailRefresh(AutomaticSyncState state, std::exception_ptr failure)
{
    switch (state) {
    case AutomaticSyncState::syncing:
        _mailStatus = QStringLiteral("Checking mail\u2026");
        break;
    case AutomaticSyncState::retrying:
        _mailStatus = kOffline;
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const MailFailure &f) {
            if (!f.transient())
                _mailStatus = f.message();
        } catch (...) {
        }
        break;
    case AutomaticSyncState::paused:
        _mailStatus = QStringLiteral("Mail checks paused");
        break;
    case AutomaticSyncState::idle:
    case AutomaticSyncState::unpaired:
        _mailStatus = kChecksAutomatically;
        break;
    }
    Q_EMIT changed();
}

void WorkspaceState::reportSynchronisation(AutomaticSyncState state)
{
    bool providerDrafts = false;
    for (const ClientAccount &account : _accounts) {
        if (_in.store.syncMeta(QStringLiteral("provider-drafts:") + account.id()) == QStringLiteral("true")) {
            providerDrafts = true;
            break;
        }
    }
    if (!_settingsSync.paired && !providerDrafts)
        _syncStatus.clear();
    else if (state == AutomaticSyncState::retrying)
        _syncStatus = QStringLiteral("Draft and settings sync will retry automatically");
    else if (_draftConflictCount >= 1)
        _syncStatus = QStringLiteral("Draft sync: tap to review %1 conflict%2")
                          .arg(_draftConflictCount)
                          .arg(_draftConflictCount == 1 ? QString() : QStringLiteral("s"));
    else if (_settingsSync.conflicts >= 1)
        _syncStatus = QStringLiteral("IMAP sync: review conflicting versions");
    else if (_draftQueuedCount >= 1)
        _syncStatus = QStringLiteral("Draft sync: %1 queued").arg(_draftQueuedCount);
    else if (_settingsSync.queued >= 1)
        _syncStatus = QStringLiteral("Settings sync: %1 queued").arg(_settingsSync.queued);
    else
        _syncStatus = QStringLiteral("Drafts and settings synced");
    Q_EMIT changed();
}

void WorkspaceState::startPeriodicJobs()
{
    _syncScheduler->setActive(true);
    _syncScheduler->setEnabled(_in.store.syncMeta(QStringLiteral("autoSync")) != QStringLiteral("false"));
    _mailRefreshScheduler->setActive(true);
}

} // namespace veltrano
