/*
 * Holds one mail workspace together: the constructor connects its parts through a shared view,
 * reading pane, offline copy and sync status, and creates two schedulers, mail refresh every 60 s
 * and synchronisation every 300 s. Their jobs and reports reach the workspace only through a
 * QPointer. start() runs once, connects the local-change signals and loads the accounts. end()
 * runs once, also from the destructor; it disconnects, disposes the schedulers and closes browsing
 * without waiting. User actions go through run(), which allows one at a time and turns failures
 * into a banner or an offline status.
 */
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

// Used for any failure that is neither SyncOperationBusy nor MailFailure.
const QString kActionFailed = QStringLiteral("The action could not be completed. Your existing data has been kept.");

// Taking the action by value keeps the std::function in this coroutine frame for as long as the
// task it returned is awaited.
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

// The job's answer once the workspace has gone.
QCoro::Task<bool> answerFalse() { co_return false; }

// The resolver of the workspace's mail access. It may be called after the
// workspace has gone (by a closeBrowsing still under way); accounts then
// pass unchanged.
QCoro::Task<ClientAccount> resolveFor(QPointer<WorkspaceState> self, ClientAccount account, bool forceRefresh)
{
    if (!self)
        co_return account;
    auto resolving = self->workspaceAccounts().resolveOAuth(std::move(account), forceRefresh);
    co_return co_await std::move(resolving);
}

// The job is a copy: the workspace and its jobs may be gone before the run
// ends.
QCoro::Task<bool> runJob(AutomaticSync::Job job)
{
    auto running = job();
    co_return co_await std::move(running);
}

// Only a MailFailure that reports itself transient counts; any other exception answers false.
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
    : QObject(parent), _in(std::move(inputs)), _jobs(std::move(jobs)),
      _offlineCopy(*this, _in.cache, _view, _reading),
      _accounts(*this, _in.store, _in.secureStore, {_in.microsoftRefresher, _in.graphRefresher, _in.googleRefresher},
                _view, _reading, _offlineCopy, _mailboxRefresh, _syncStatus),
      _inbox(_in.store, _in.clock, _in.unreadIndicator, _view, _reading, _accounts),
      _prefetch(*this, _in.clock, _view, _reading, _offlineCopy, _inbox),
      _mailboxRefresh(*this, _in.store, _in.drafts, {_accounts, _view, _offlineCopy, _inbox, _prefetch}, _view,
                      _reading, _syncStatus),
      _syncJob(*this, _in.store, _in.syncPasses, _accounts, _view, _mailboxRefresh, _syncStatus),
      _periodicRefresh(*this, _in.clock, {_accounts, _view, _offlineCopy, _inbox, _prefetch}, _view, _reading,
                       _syncStatus, _syncJob)
{
    // Spacing collapses bursts of local changes: the first reloads at once and starts the timer,
    // later ones only set a flag, and one reload runs when the timer fires.
    _draftReloadSpacing.setSingleShot(true);
    _draftReloadSpacing.setInterval(kDraftReloadSpacing);
    connect(&_draftReloadSpacing, &QTimer::timeout, this, [this] {
        if (_draftReloadWanted)
            reloadDraftsAfterChange();
    });
    const QPointer<WorkspaceState> self(this);
    // Jobs and reports run only while the workspace exists; end() disposes
    // the schedulers, and a run still in progress keeps them alive.
    auto jobOf = [self](AutomaticSync::Job WorkspaceJobs::*job) -> AutomaticSync::Job {
        return [self, job]() -> QCoro::Task<bool> {
            if (!self)
                return answerFalse();
            if ((self->_jobs).*job)
                return runJob((self->_jobs).*job);
            return job == &WorkspaceJobs::mailRefresh ? self->periodicMailRefresh().run() : self->syncJob().run();
        };
    };
    // A run happens only while the workspace exists and its can-run check passes; reports are
    // dropped once it is gone.
    _mailRefreshScheduler = AutomaticSync::create(
        _in.clock, jobOf(&WorkspaceJobs::mailRefresh), [self] { return self && self->mailRefreshCanRun(); },
        [self](AutomaticSyncState state, std::exception_ptr failure) {
            if (self)
                self->_syncStatus.reportMailRefresh(state, failure);
        },
        60s);
    _syncScheduler = AutomaticSync::create(
        _in.clock, jobOf(&WorkspaceJobs::synchronisation), [self] { return self && self->synchronisationCanRun(); },
        [self](AutomaticSyncState state, std::exception_ptr failure) {
            if (self)
                self->_syncStatus.reportSynchronisation(
                    state, self->_syncJob.anyEnrolled(self->workspaceAccounts().list()), failure);
        },
        300s);
}

WorkspaceState::~WorkspaceState() { end(); }

void WorkspaceState::start()
{
    // A second call, or a call after end(), does nothing.
    if (_lifecycle != Lifecycle::created)
        return;
    _lifecycle = Lifecycle::started;
    ensureDeviceAppearanceLocal(_in.store);
    if (_in.cacheUnavailable)
        _offlineCopy.markUnavailable();
    _storeChanges = connect(&_in.store.localChanges(), &LocalChangeEvents::changed, this, &WorkspaceState::onLocalChange);
    async::spawn(_accounts.load());
    _draftChanges = connect(&_in.drafts.localChanges(), &LocalChangeEvents::changed, this, &WorkspaceState::onLocalChange);
    async::spawn(_mailboxRefresh.loadDraftCountSafely());
}

void WorkspaceState::onLocalChange()
{
    // Example: three changes within the spacing interval give one reload now and one when the
    // timer fires.
    if (_draftReloadSpacing.isActive())
        _draftReloadWanted = true;
    else
        reloadDraftsAfterChange();
    // Every local store or draft change also asks for a synchronisation run.
    _syncScheduler->request();
}

void WorkspaceState::reloadDraftsAfterChange()
{
    _draftReloadWanted = false;
    _draftReloadSpacing.start();
    async::spawn(_mailboxRefresh.loadDraftCountSafely());
}

void WorkspaceState::lifecycleChanged(AppLifecycleState state)
{
    if (_lifecycle == Lifecycle::ended)
        return;
    // On resume, the current folder of the selected account is shown again from the offline copy,
    // unless an action is running or the local drafts view is shown.
    if (state == AppLifecycleState::resumed && !_busy && !_view.showsLocalDrafts() && _accounts.selected())
        async::spawn(_offlineCopy.showFolder(*_accounts.selected(), _view.currentFolder(), true, true));
    // Inactive, hidden and paused windows keep both jobs running.
    const bool active = state != AppLifecycleState::detached;
    _syncScheduler->setActive(active);
    _mailRefreshScheduler->setActive(active);
}

void WorkspaceState::end()
{
    if (_lifecycle == Lifecycle::ended)
        return;
    _lifecycle = Lifecycle::ended;
    disconnect(_storeChanges);
    disconnect(_draftChanges);
    _draftReloadSpacing.stop();
    // Neither is awaited: a run in progress ends silently, and the tasks
    // hold the schedulers and the mail access until they are done.
    async::spawn(disposeOf(_mailRefreshScheduler));
    async::spawn(disposeOf(_syncScheduler));
    if (_gateway)
        async::spawn(closeBrowsingOf(_gateway));
}

// Created on first use and kept: an injected factory if given, otherwise the default gateway. The
// account list passed to configureBrowseAccounts is the one at creation time.
const std::shared_ptr<MailAccess> &WorkspaceState::gateway()
{
    if (!_gateway) {
        const QPointer<WorkspaceState> self(this);
        auto resolver = [self](ClientAccount account, bool forceRefresh) {
            return resolveFor(self, std::move(account), forceRefresh);
        };
        _gateway = (_in.mailAccess ? _in.mailAccess : GatewayMailAccess::factory())(resolver);
        _gateway->configureBrowseAccounts(_accounts.list());
    }
    return _gateway;
}

void WorkspaceState::dismissError()
{
    if (!_errorBanner)
        return;
    _errorBanner.reset();
    Q_EMIT changed();
}

// A call made while another action runs is dropped. Incrementing the counter makes periodic
// refreshes and prefetch steps that captured the old value end without showing their results.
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
        // Waiting for the tail of the read-update chain lets the action see the read and starred
        // marks queued before it.
        if (options.waitForReadUpdates) {
            const async::SharedOutcome<bool> tail = _reading.updatesDone();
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
        // A transient mail failure in a quiet run shows offline status and requests a mail refresh
        // instead of a banner.
        if (options.quietTransientMailFailure && isTransientMailFailure(failure)) {
            _syncStatus.showMailOffline();
            _mailRefreshScheduler->request();
        } else {
            showMailFailureBanner(failure);
        }
    }
    // Reached after a failure too, so the workspace never stays busy while it exists.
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
        // Only generic mail failures are marked as mailbox failures; every other kind gets the
        // other banner kind.
        _errorBanner = WorkspaceBanner(f.message(), f.kind() == MailFailure::Kind::generic
                                                        ? WorkspaceBanner::Kind::mailboxFailure
                                                        : WorkspaceBanner::Kind::other);
    } catch (...) {
        _errorBanner = kActionFailed;
    }
}

bool WorkspaceState::mailRefreshCanRun() const
{
    // A missing topmost test counts as passing.
    return !_busy && !_accounts.setupOpen() && _reading.pendingUpdates() == 0 && !_accounts.storeFailed() &&
           (!_topMostTest || _topMostTest());
}

bool WorkspaceState::synchronisationCanRun()
{
    // Unlike mail refresh, synchronisation also waits for modal flows and a running pull refresh,
    // and runs only when the sync job reports possible work.
    if (_busy || _accounts.setupOpen() || _accounts.storeFailed() || _modalFlowOpen || _periodicRefresh.pulling() ||
        _reading.pendingUpdates() != 0)
        return false;
    return _syncJob.mayHaveWork(_accounts.list());
}

void WorkspaceState::startPeriodicJobs()
{
    _syncScheduler->setActive(true);
    // Automatic sync is enabled unless the stored value is exactly "false".
    _syncScheduler->setEnabled(_in.store.syncMeta(QStringLiteral("autoSync")) != QStringLiteral("false"));
    _mailRefreshScheduler->setActive(true);
}

} // namespace veltrano
