#pragma once
// Everything the main window works on, without widgets. Widgets only show it
// (changed() asks for a redraw) and call it.
//
// The workspace composes parts that each own their state:
//   WorkspaceAccounts     the account list, the selected account, loading,
//                         switching, saving and removing accounts, the
//                         remembered account and folders, OAuth resolution;
//   MailboxView           the folders, the current folder, the messages,
//                         the local drafts, the selection and the search;
//   WorkspaceReading      the open message and the read-update chain;
//   WorkspaceOfflineCopy  the offline copy's reads, guarded writes and
//                         refresh tokens, and the storage status;
//   MailboxRefresh        the change of folder, the explicit refresh and
//                         the drafts list;
//   PeriodicMailRefresh   the 60 s mail refresh and pull to refresh, with
//                         InboxObservation (unread count, new-mail flash)
//                         and BodyPrefetch;
//   WorkspaceSyncJob      the 300 s drafts and settings synchronisation;
//   WorkspaceSyncStatus   the mail and sync status texts and what the last
//                         synchronisation left for them.
// The doors to other screens (WorkspaceDoors) sit beside it and use the
// same public surface. The workspace itself keeps the stores lent by
// start-up, the one mail access of the window, the two periodic schedulers,
// the subscriptions to the stores' change streams, the action runner and
// the lifecycle; its older API forwards to the parts.
//
// Lifecycle states and moves:
//   created --start()--> started --end()--> ended
//   created --end()--> ended
// end() is idempotent and also run by the destructor; once ended, start()
// and lifecycle changes do nothing.
//
// Runner states and moves:
//   idle --run()--> busy --the action ended--> idle
//   idle --account loading--> busy --loaded--> idle
// User actions run one at a time through run(): a second one while busy is
// dropped without a message; every action raises the operation counter,
// which refreshes compare to drop stale results. The modal flag (a screen
// over the workspace, set by the doors) keeps the synchronisation job from
// starting.
//
// Liveness: the state and its parts live on the UI thread, the parts exactly
// as long as the workspace. Every coroutine that may outlive it (those
// started without waiting: account loading, drafts loading, read updates,
// the schedulers' disposal, closeBrowsing) checks a QPointer to the
// workspace after each suspension and stops without touching anything once
// it is gone. What such a task still needs after that (the schedulers, the
// mail access, the offline copy) it holds by shared pointer, so those live
// until their tasks end.

// moc cannot parse <concepts>, which some of these pull in, and needs none
// of them.
#ifndef Q_MOC_RUN
#include "core/async/shared_outcome.h"
#include "data/cache/mailbox_cache_refresh.h"
#include "domain/client_account.h"
#include "domain/draft.h"
#include "domain/mail_folder.h"
#include "domain/mail_item.h"
#include "mail/access/mail_access.h"
#include "mail/oauth/oauth_account_refresher.h"
#include "notifications/windows_unread_indicator.h"
#include "platform/app_lifecycle.h"
#include "platform/clock.h"
#include "platform/secure_store.h"
#include "sync/automatic/automatic_sync.h"
#include "sync/new_mail/new_mail_tracker.h"
#include "ui/workspace/body_prefetch.h"
#include "ui/workspace/inbox_observation.h"
#include "ui/workspace/mailbox_refresh.h"
#include "ui/workspace/mailbox_view.h"
#include "ui/workspace/periodic_mail_refresh.h"
#include "ui/workspace/workspace_accounts.h"
#include "ui/workspace/workspace_offline_copy.h"
#include "ui/workspace/workspace_reading.h"
#include "ui/workspace/workspace_sync_job.h"
#include "ui/workspace/workspace_sync_passes.h"
#include "ui/workspace/workspace_sync_status.h"
#endif

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace veltrano {

class ClientStore;
class GoogleDesktopOAuthSignIn;
class MailboxCache;
class SqliteDraftRepository;

// What start-up lends the workspace; it outlives the workspace.
struct WorkspaceInputs {
    ClientStore &store;
    SqliteDraftRepository &drafts;
    // The offline copy, or null when it could not be opened.
    std::shared_ptr<MailboxCache> cache;
    bool cacheUnavailable = false;
    // Holds the account vault.
    SecureStore &secureStore;
    WindowsUnreadIndicator unreadIndicator;
    // Token refreshers and the Google sign-in; null when the build has no
    // client for the provider.
    std::shared_ptr<OAuthAccountRefresher> microsoftRefresher{};
    std::shared_ptr<OAuthAccountRefresher> graphRefresher{};
    std::shared_ptr<OAuthAccountRefresher> googleRefresher{};
    std::shared_ptr<GoogleDesktopOAuthSignIn> googleSignIn{};
    // Builds the workspace's mail access on first use; empty: the mail
    // gateway.
    MailAccessFactory mailAccess;
    Clock &clock;
    // The passes of the synchronisation job; unset ones do nothing.
    WorkspaceSyncPasses syncPasses{};
};

// The jobs of the two schedulers: the 60 s mail refresh and the 300 s
// drafts and settings synchronisation. An empty job is the workspace's own
// (automaticMailRefresh, automaticImapSync); tests replace them.
struct WorkspaceJobs {
    AutomaticSync::Job mailRefresh{};
    AutomaticSync::Job synchronisation{};
};

// How run() treats one action.
struct WorkspaceRunOptions {
    // Inside the settings store's operation gate; a held gate fails at once
    // with SyncOperationBusy, or with waitForCoordination is waited for
    // while the workspace exists.
    bool coordinate = false;
    // A transient MailFailure becomes the offline mail status and a mail
    // refresh 1 s later instead of a banner.
    bool quietTransientMailFailure = false;
    bool waitForCoordination = false;
    // Waits for the queued read updates first.
    bool waitForReadUpdates = true;
};

class WorkspaceState : public QObject {
    Q_OBJECT

public:
    using Action = std::function<QCoro::Task<void>()>;
    using RunOptions = WorkspaceRunOptions;
    using AccountSetup = WorkspaceAccounts::AccountSetup;
    using MessageKey = MailboxView::MessageKey;
    using CacheWrite = WorkspaceOfflineCopy::CacheWrite;

    static constexpr const auto &kDraftsView = MailboxView::kDraftsView;
    static constexpr const auto &kInbox = MailboxView::kInbox;

    WorkspaceState(WorkspaceInputs inputs, WorkspaceJobs jobs = {}, QObject *parent = nullptr);
    ~WorkspaceState() override;

    // Once, before the first frame: the schedulers, the subscriptions, and
    // the account and drafts loading started without waiting.
    void start();
    void lifecycleChanged(AppLifecycleState state);
    // The window closes. Idempotent; also run by the destructor.
    void end();

    // Asks whether the workspace's page is the top-most page: the mail
    // refresh waits while a dialog, a sheet or another page covers it. The
    // window that shows the workspace installs it and removes it (empty)
    // when it goes; a workspace without one counts as top-most.
    using TopMostTest = std::function<bool()>;
    void setTopMostTest(TopMostTest test) { _topMostTest = std::move(test); }
    void setAccountSetup(AccountSetup setup) { _accounts.setSetup(std::move(setup)); }

    // --- the parts -----------------------------------------------------------
    WorkspaceAccounts &workspaceAccounts() { return _accounts; }
    MailboxView &mailboxView() { return _view; }
    const MailboxView &mailboxView() const { return _view; }
    WorkspaceReading &workspaceReading() { return _reading; }
    WorkspaceOfflineCopy &offlineCopy() { return _offlineCopy; }
    MailboxRefresh &mailboxRefresh() { return _mailboxRefresh; }
    PeriodicMailRefresh &periodicMailRefresh() { return _periodicRefresh; }
    InboxObservation &inboxObservation() { return _inbox; }
    BodyPrefetch &bodyPrefetch() { return _prefetch; }
    WorkspaceSyncJob &syncJob() { return _syncJob; }
    WorkspaceSyncStatus &workspaceSyncStatus() { return _syncStatus; }

    // --- the action runner and the read-update chain -----------------------
    QCoro::Task<void> run(Action action, RunOptions options = {});
    // Appends one read-state update to the chain; updates run one at a time
    // and only while the workspace exists. The update itself must check the
    // workspace after each of its own suspensions.
    void queueReadUpdate(Action update) { _reading.queueUpdate(std::move(update)); }
    void dismissError();
    // Account loading holds the runner busy outside run().
    void setBusy(bool busy) { _busy = busy; }
    // Raises the operation counter: refreshes under way drop their results.
    void supersedeRefreshes() { ++_operationCounter; }
    // A screen over the workspace is open (see WorkspaceDoors).
    void setModalFlowOpen(bool open) { _modalFlowOpen = open; }
    // Starts the schedulers once the accounts are loaded.
    void startPeriodicJobs();

    // --- accounts ----------------------------------------------------------
    QCoro::Task<void> loadAccounts() { return _accounts.load(); }
    QCoro::Task<void> changeAccount(QString id) { return _accounts.change(std::move(id)); }
    QCoro::Task<void> addAccount(std::optional<ClientAccount> existing = std::nullopt)
    {
        return _accounts.add(std::move(existing));
    }
    // "Remove from device" for the selected account.
    QCoro::Task<void> removeSelectedAccount() { return _accounts.removeSelected(); }
    // A notification's account: its saved inbox in one redraw (nothing
    // selected, no search, no open message), remembered as the last account
    // and folder. Meant to run inside run().
    QCoro::Task<void> showAccountInbox(ClientAccount account) { return _accounts.showInbox(std::move(account)); }
    void rememberFolder(const QString &accountId, const QString &path) { _accounts.rememberFolder(accountId, path); }
    QString rememberedFolder(const QString &accountId) { return _accounts.rememberedFolder(accountId); }
    QCoro::Task<ClientAccount> resolveOAuthAccount(ClientAccount account, bool forceRefresh = false)
    {
        return _accounts.resolveOAuth(std::move(account), forceRefresh);
    }
    // Clears "hidden-account:<id>": an account saved or imported again is
    // no longer hidden from the background work.
    static void unhideAccount(ClientStore &store, const QString &accountId)
    {
        WorkspaceAccounts::unhide(store, accountId);
    }

    // --- mailbox refresh and the offline copy ------------------------------
    QCoro::Task<void> refreshData() { return _mailboxRefresh.refreshData(); }
    QCoro::Task<bool> showCachedFolder(ClientAccount account, QString path, bool includeFolders = false,
                                       bool reconcileResume = false)
    {
        return _offlineCopy.showFolder(std::move(account), std::move(path), includeFolders, reconcileResume);
    }
    QCoro::Task<void> cacheWrite(CacheWrite write, bool rejectStale = false)
    {
        return _offlineCopy.write(std::move(write), rejectStale);
    }
    QCoro::Task<std::optional<MailboxCacheRefresh>> captureMailboxRefresh(ClientAccount account)
    {
        return _offlineCopy.captureRefresh(std::move(account));
    }
    bool isMailboxRefreshCurrent(const std::optional<MailboxCacheRefresh> &token) const
    {
        return _offlineCopy.isRefreshCurrent(token);
    }
    static QList<MailItem> keepLoadedBodies(const QList<MailItem> &fresh, const QList<MailItem> &previous)
    {
        return MailboxView::keepLoadedBodies(fresh, previous);
    }
    static MessageKey messageKey(const MailItem &item) { return MailboxView::messageKey(item); }
    // The loaded message and the open one with the same key become `item`;
    // with a redraw.
    void replace(const MailItem &item);
    // A folder's unread count changed on this device; the taskbar count
    // follows the inbox's.
    void adjustFolderUnread(const QString &path, qint64 delta);
    QCoro::Task<void> loadDrafts() { return _mailboxRefresh.loadDrafts(); }
    QCoro::Task<void> loadDraftCountSafely() { return _mailboxRefresh.loadDraftCountSafely(); }
    bool showsLocalDrafts() const { return _view.showsLocalDrafts(); }

    // --- periodic jobs and pull to refresh ---------------------------------
    // The selected account's folders, current folder and inbox; false when
    // there was nothing to refresh (no account or credential, drafts view).
    QCoro::Task<bool> automaticMailRefresh() { return _periodicRefresh.run(); }
    // The settings synchronisation, then the provider-draft pass of every
    // enrolled account; false when no account takes part. Fails with one
    // sentence when any step failed; the other steps still run.
    QCoro::Task<bool> automaticImapSync() { return _syncJob.run(); }
    // One pass through the operation gate with nothing to do.
    QCoro::Task<void> automaticSync() { return _syncJob.passGate(); }
    // The mail refresh at once with a 15 s limit, then the synchronisation
    // started without waiting.
    QCoro::Task<void> pullRefresh() { return _periodicRefresh.pull(); }
    // The taskbar's unread count and the new-mail flash after a refresh.
    QCoro::Task<void> observeInbox(ClientAccount account, QList<MailFolder> folders, QString path,
                                   QList<MailItem> messages, std::function<bool()> canClaim,
                                   std::function<QCoro::Task<bool>()> canPublish,
                                   std::optional<NewMailSnapshot> snapshot)
    {
        return _inbox.observe(std::move(account), std::move(folders), std::move(path), std::move(messages),
                              std::move(canClaim), std::move(canPublish), std::move(snapshot));
    }
    // Reads ahead the newest unread body for Yahoo and Google accounts, 2 s
    // later; returns at once.
    void prefetchProviderBodies(ClientAccount account, QString path, QList<MailItem> messages)
    {
        _prefetch.start(std::move(account), std::move(path), std::move(messages));
    }
    bool pullRefreshing() const { return _periodicRefresh.pulling(); }
    int draftConflictCount() const { return _syncStatus.draftConflictCount(); }
    int draftQueuedCount() const { return _syncStatus.draftQueuedCount(); }
    const QHash<QString, QSet<QString>> &providerConflicts() const { return _syncStatus.providerConflicts(); }
    const QList<ProviderDraftStop> &draftStops() const { return _syncStatus.draftStops(); }

    // --- what the widgets show ---------------------------------------------
    const QList<ClientAccount> &accounts() const { return _accounts.list(); }
    const std::optional<ClientAccount> &selectedAccount() const { return _accounts.selected(); }
    const QString &currentFolder() const { return _view.currentFolder(); }
    const QList<MailFolder> &folders() const { return _view.folders(); }
    const QList<MailItem> &messages() const { return _view.messages(); }
    bool reachedOldest() const { return _view.reachedOldest(); }
    const QList<Draft> &drafts() const { return _view.drafts(); }
    const std::optional<MailItem> &openedMessage() const { return _reading.openedMessage(); }
    bool selectionMode() const { return _view.selectionMode(); }
    const QSet<MessageKey> &selectedKeys() const { return _view.selectedKeys(); }
    const QString &searchText() const { return _view.searchText(); }
    bool busy() const { return _busy; }
    bool accountStoreFailed() const { return _accounts.storeFailed(); }
    bool accountFlowOpen() const { return _accounts.setupOpen(); }
    bool modalFlowOpen() const { return _modalFlowOpen; }
    const std::optional<QString> &errorBanner() const { return _errorBanner; }
    const QString &mailStatus() const { return _syncStatus.mailStatus(); }
    const QString &syncStatus() const { return _syncStatus.syncStatus(); }
    const QString &storageStatus() const { return _offlineCopy.storageStatus(); }
    bool showingSavedCopies() const { return _view.showingSavedCopies(); }
    int operationCounter() const { return _operationCounter; }
    int pendingReadUpdates() const { return _reading.pendingUpdates(); }
    AutomaticSync &mailRefreshScheduler() const { return *_mailRefreshScheduler; }
    AutomaticSync &synchronisationScheduler() const { return *_syncScheduler; }
    // The schedulers for tasks that may outlive the workspace.
    const std::shared_ptr<AutomaticSync> &sharedMailRefreshScheduler() const { return _mailRefreshScheduler; }
    const std::shared_ptr<AutomaticSync> &sharedSynchronisationScheduler() const { return _syncScheduler; }
    // The workspace's mail access, built on first use.
    const std::shared_ptr<MailAccess> &gateway();
    bool mailRefreshCanRun() const;
    bool synchronisationCanRun();

    // --- changes made by the mail window -----------------------------------
    // Each setter changes its fields without a redraw; the caller ends its
    // state update with redraw(), so one update is one frame.
    void redraw() { Q_EMIT changed(); }
    void setOpenedMessage(std::optional<MailItem> item) { _reading.setOpenedMessage(std::move(item)); }
    void setErrorBanner(std::optional<QString> text) { _errorBanner = std::move(text); }
    void setMailStatus(QString text) { _syncStatus.setMailStatus(std::move(text)); }
    void setShowingSavedCopies(bool showing) { _view.setShowingSavedCopies(showing); }
    void setSearchText(QString text) { _view.setSearchText(std::move(text)); }
    void setLoadedMessages(QList<MailItem> messages, bool reachedOldest)
    {
        _view.setLoadedMessages(std::move(messages), reachedOldest);
    }
    void setFolders(QList<MailFolder> folders) { _view.setFolders(std::move(folders)); }
    void setCurrentFolder(QString path) { _view.setCurrentFolder(std::move(path)); }
    // Removes the loaded messages with these keys.
    void removeMessages(const QSet<MessageKey> &keys) { _view.removeMessages(keys); }
    void leaveSelection() { _view.endSelection(); }
    // Selection mode on with these keys, or off when `on` is false.
    void setSelection(bool on, QSet<MessageKey> keys) { _view.setSelection(on, std::move(keys)); }
    // Switches the list to a folder path or to the drafts view (kDraftsView)
    // and asks for an immediate mail refresh of a mail folder.
    QCoro::Task<void> changeFolder(QString path) { return _mailboxRefresh.changeFolder(std::move(path)); }
    const std::shared_ptr<MailboxCache> &mailboxCache() const { return _offlineCopy.cache(); }
    Clock &clock() const { return _in.clock; }
    ClientStore &settingsStore() const { return _in.store; }
    SqliteDraftRepository &draftRepository() const { return _in.drafts; }

Q_SIGNALS:
    // Fields changed: the workspace is redrawn.
    void changed();

private:
    enum class Lifecycle { created, started, ended };

    void showMailFailureBanner(std::exception_ptr failure);
    // Runs a change of the loaded lists and, when it moved the shown inbox
    // count, sends that count to the taskbar.
    void followingInboxCount(const std::function<void()> &change);
    void onLocalChange();

    WorkspaceInputs _in;
    WorkspaceJobs _jobs;
    Lifecycle _lifecycle = Lifecycle::created;
    bool _busy = false;
    int _operationCounter = 0;
    std::optional<QString> _errorBanner;
    bool _modalFlowOpen = false;
    TopMostTest _topMostTest;
    std::shared_ptr<AutomaticSync> _mailRefreshScheduler;
    std::shared_ptr<AutomaticSync> _syncScheduler;
    std::shared_ptr<MailAccess> _gateway;
    QMetaObject::Connection _storeChanges;
    QMetaObject::Connection _draftChanges;

    MailboxView _view;
    WorkspaceReading _reading{*this};
    WorkspaceAccounts _accounts;
    WorkspaceOfflineCopy _offlineCopy;
    InboxObservation _inbox;
    BodyPrefetch _prefetch;
    MailboxRefresh _mailboxRefresh;
    PeriodicMailRefresh _periodicRefresh;
    WorkspaceSyncStatus _syncStatus{*this};
    WorkspaceSyncJob _syncJob;
};

} // namespace veltrano
