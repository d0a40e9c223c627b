#pragma once
// Everything the main window works on, without widgets. Widgets only show it
// (changed() asks for a redraw) and call it.
//
// The layout of app/ui/workspace. The workspace composes pieces that each
// own their state and hands them out; widgets, doors and tests call the
// piece they use (or are given it), never a copy of its API here:
//   WorkspaceAccounts     workspaceAccounts(): the account list, the
//                         selected account, loading, switching, saving and
//                         removing accounts, the remembered account and
//                         folders, OAuth resolution;
//   MailboxView           mailboxView(): the folders, the current folder,
//                         the messages, the local drafts, the selection, the
//                         search and the chip, without I/O;
//   WorkspaceReading      workspaceReading(): the open message and the
//                         read-update chain;
//   WorkspaceOfflineCopy  offlineCopy(): the offline copy's reads, guarded
//                         writes and refresh tokens, the storage status;
//   MailboxRefresh        mailboxRefresh(): the change of folder, the
//                         explicit refresh and the drafts list;
//   PeriodicMailRefresh   periodicMailRefresh(): the 60 s mail refresh and
//                         pull to refresh;
//   InboxObservation      inboxObservation(): the taskbar's unread count
//                         and the new-mail flash;
//   BodyPrefetch          bodyPrefetch(): the provider bodies read ahead;
//   WorkspaceSyncJob      syncJob(): the 300 s drafts and settings
//                         synchronisation;
//   WorkspaceSyncStatus   workspaceSyncStatus(): the mail and sync status
//                         texts and what the last synchronisation left.
// Shared by the pieces:
//   folder_listing        the one listing flow of both refreshes (token,
//                         folders, folder choice, snapshot, page, save,
//                         observe, remember, show, prefetch), over the
//                         pieces in folder_listing_pieces;
//   workspace_claim       whether a task still owns the workspace it
//                         started from (ownsWorkspace);
//   workspace_banner      the error banner's sentence and kind;
//   refreshed_list, account_still_selected, count_label, folder_nesting.
// Each piece is given the siblings it uses when it is built; it keeps the
// workspace only for what the workspace itself owns: the action runner,
// the banner, redraw(), the schedulers, the mail access and the liveness
// check (the reading and the sync status only to redraw; the inbox
// observation not at all).
// The workspace itself keeps the stores lent by start-up, the one mail
// access of the window (gateway()), the two periodic schedulers, the
// subscriptions to the stores' change streams, the action runner (run(),
// busy, the operation counter, the error banner, the modal flag) and the
// lifecycle.
// Beside it, each handed the workspace: WorkspaceDoors (the screens over
// the workspace), NotificationRoutes (answers to mail notifications),
// draft_list_deletion and the synchronisation passes
// (gateway_sync_passes). MailWindowState (mail_window_state.h) holds the
// mail window's own rules in its pieces MessageListState (filters, sort,
// selection, older pages; message_list_rules, message_list_date),
// MessageReader, MessageActions and FolderActions, gives each the
// workspace's pieces it uses, and hands them out the same way.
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
// it is gone; the check proves the pieces alive as well, so a sibling a
// piece was given is used after a suspension only behind it. What such a
// task still needs after that (the schedulers, the mail access, the
// offline copy) it holds by shared pointer, so those live until their
// tasks end.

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
#include "ui/workspace/workspace_banner.h"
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
#include <QTimer>
#include <QString>

#include <chrono>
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
// (PeriodicMailRefresh::run, WorkspaceSyncJob::run); tests replace them.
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

    // --- the action runner ----------------------------------------------------
    QCoro::Task<void> run(Action action, RunOptions options = {});
    void dismissError();
    bool busy() const { return _busy; }
    // Account loading holds the runner busy outside run().
    void setBusy(bool busy) { _busy = busy; }
    // Raised by every action; refreshes compare it to drop stale results.
    int operationCounter() const { return _operationCounter; }
    // Raises the operation counter: refreshes under way drop their results.
    void supersedeRefreshes() { ++_operationCounter; }
    const std::optional<WorkspaceBanner> &errorBanner() const { return _errorBanner; }
    void setErrorBanner(std::optional<WorkspaceBanner> banner) { _errorBanner = std::move(banner); }
    // A screen over the workspace is open (see WorkspaceDoors).
    bool modalFlowOpen() const { return _modalFlowOpen; }
    void setModalFlowOpen(bool open) { _modalFlowOpen = open; }
    // Fields changed: one update of the parts ends with one redraw.
    void redraw() { Q_EMIT changed(); }

    // --- what the workspace owns -----------------------------------------------
    // The schedulers; tasks that may outlive the workspace keep a copy.
    const std::shared_ptr<AutomaticSync> &mailRefreshScheduler() const { return _mailRefreshScheduler; }
    const std::shared_ptr<AutomaticSync> &synchronisationScheduler() const { return _syncScheduler; }
    // Starts the schedulers once the accounts are loaded.
    void startPeriodicJobs();
    bool mailRefreshCanRun() const;
    bool synchronisationCanRun();
    // The workspace's mail access, built on first use.
    const std::shared_ptr<MailAccess> &gateway();
    Clock &clock() const { return _in.clock; }
    ClientStore &settingsStore() const { return _in.store; }
    SqliteDraftRepository &draftRepository() const { return _in.drafts; }

Q_SIGNALS:
    // Fields changed: the workspace is redrawn.
    void changed();

private:
    enum class Lifecycle { created, started, ended };

    void showMailFailureBanner(std::exception_ptr failure);
    void onLocalChange();
    void reloadDraftsAfterChange();

    WorkspaceInputs _in;
    WorkspaceJobs _jobs;
    Lifecycle _lifecycle = Lifecycle::created;
    bool _busy = false;
    int _operationCounter = 0;
    std::optional<WorkspaceBanner> _errorBanner;
    bool _modalFlowOpen = false;
    TopMostTest _topMostTest;
    std::shared_ptr<AutomaticSync> _mailRefreshScheduler;
    std::shared_ptr<AutomaticSync> _syncScheduler;
    std::shared_ptr<MailAccess> _gateway;
    QMetaObject::Connection _storeChanges;
    QMetaObject::Connection _draftChanges;
    // Local changes come in bursts (a sync pass announces one for every
    // draft it touches, and each reload reads and opens every draft): the
    // first change of a burst reloads the drafts at once, later ones within
    // the spacing ask for one more reload when it ends.
    static constexpr std::chrono::milliseconds kDraftReloadSpacing{500};
    QTimer _draftReloadSpacing;
    bool _draftReloadWanted = false;

    // Each piece is declared after the siblings it is given, but for the
    // accounts and the mailbox refresh, which use each other: the accounts
    // are given the refresh before it is built and only keep the reference.
    MailboxView _view;
    WorkspaceReading _reading{*this};
    WorkspaceSyncStatus _syncStatus{*this};
    WorkspaceOfflineCopy _offlineCopy;
    WorkspaceAccounts _accounts;
    InboxObservation _inbox;
    BodyPrefetch _prefetch;
    MailboxRefresh _mailboxRefresh;
    WorkspaceSyncJob _syncJob;
    PeriodicMailRefresh _periodicRefresh;
};

} // namespace veltrano
