#pragma once
// Everything the main window works on, without widgets: the stores lent by
// start-up, the one mail access of the window, the accounts, the selected
// account and folder, the loaded folders, messages and drafts, the status
// texts, the two periodic schedulers and the subscriptions to the stores'
// change streams. Widgets only show it (changed() asks for a redraw) and
// call it.
//
// Operations (implemented by topic):
//   workspace_state.cpp     start, lifecycle, end, the action runner run(),
//                           the read-update chain, the schedulers and their
//                           status reports;
//   workspace_accounts.cpp  loading, switching, saving and removing
//                           accounts, remembered folders, OAuth resolution;
//   workspace_mailbox.cpp   the explicit refresh, the offline copy and its
//                           guarded writes, the list helpers and drafts;
//   workspace_refresh.cpp   the 60 s mail refresh, the inbox observation,
//                           the body prefetch and pull to refresh;
//   workspace_sync_job.cpp  the 300 s drafts and settings synchronisation.
//
// Liveness: the state lives on the UI thread. Every coroutine that may
// outlive it (those started without waiting: account loading, drafts
// loading, read updates, the schedulers' disposal, closeBrowsing) checks a
// QPointer to the state after each suspension and stops without touching
// anything once it is gone. What such a task still needs after that (the
// schedulers, the mail access, the offline copy) it holds by shared
// pointer, so those live until their tasks end.
//
// User actions run one at a time through run(): a second one while `busy`
// is dropped without a message; every action raises the operation counter,
// which refreshes compare to drop stale results.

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
#include "ui/workspace/workspace_sync_passes.h"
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

// What the last settings synchronisation pass left for the status line.
struct SettingsSyncSummary {
    bool paired = false; // a mailbox key was found for at least one account
    int conflicts = 0;   // conflicting record versions
    int queued = 0;      // settings changes waiting to be sent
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
    // The doors to other screens set the modal flag and bring the lists up
    // to date when a screen closes.
    friend class WorkspaceDoors;

public:
    using Action = std::function<QCoro::Task<void>()>;
    using RunOptions = WorkspaceRunOptions;
    // The account setup screen: the saved account, or nothing when cancelled.
    using AccountSetup = std::function<QCoro::Task<std::optional<ClientAccount>>(std::optional<ClientAccount> existing)>;
    // (folder path, identity key) of a message.
    using MessageKey = std::pair<QString, QString>;
    using CacheWrite = std::function<QCoro::Task<void>(MailboxCache &)>;

    static constexpr char16_t kDraftsView[] = u"__drafts__";
    static constexpr char16_t kInbox[] = u"INBOX";

    WorkspaceState(WorkspaceInputs inputs, WorkspaceJobs jobs = {}, QObject *parent = nullptr);
    ~WorkspaceState() override;

    // Once, before the first frame: the schedulers, the subscriptions, and
    // the account and drafts loading started without waiting.
    void start();
    void lifecycleChanged(AppLifecycleState state);
    // The window closes. Idempotent; also run by the destructor.
    void end();

    // Whether the workspace's page is the top-most page (the mail refresh
    // waits while a dialog or another page covers it).
    void setTopMost(bool topMost) { _topMost = topMost; }
    void setAccountSetup(AccountSetup setup) { _accountSetup = std::move(setup); }
    void setSettingsSyncSummary(SettingsSyncSummary summary) { _settingsSync = summary; }

    // --- the action runner and the read-update chain -----------------------
    QCoro::Task<void> run(Action action, RunOptions options = {});
    // Appends one read-state update to the chain; updates run one at a time
    // and only while the workspace exists. The update itself must check the
    // workspace after each of its own suspensions.
    void queueReadUpdate(Action update);
    void dismissError();

    // --- accounts ----------------------------------------------------------
    QCoro::Task<void> loadAccounts();
    QCoro::Task<void> changeAccount(QString id);
    QCoro::Task<void> addAccount(std::optional<ClientAccount> existing = std::nullopt);
    // "Remove from device" for the selected account.
    QCoro::Task<void> removeSelectedAccount();
    // A notification's account: its saved inbox in one redraw (nothing
    // selected, no search, no open message), remembered as the last account
    // and folder. Meant to run inside run().
    QCoro::Task<void> showAccountInbox(ClientAccount account);
    void rememberFolder(const QString &accountId, const QString &path);
    QString rememberedFolder(const QString &accountId);
    QCoro::Task<ClientAccount> resolveOAuthAccount(ClientAccount account, bool forceRefresh = false);
    // Clears "hidden-account:<id>": an account saved or imported again is
    // no longer hidden from the background work.
    static void unhideAccount(ClientStore &store, const QString &accountId);

    // --- mailbox refresh and the offline copy ------------------------------
    QCoro::Task<void> refreshData();
    QCoro::Task<bool> showCachedFolder(ClientAccount account, QString path, bool includeFolders = false,
                                       bool reconcileResume = false);
    QCoro::Task<void> cacheWrite(CacheWrite write, bool rejectStale = false);
    QCoro::Task<std::optional<MailboxCacheRefresh>> captureMailboxRefresh(ClientAccount account);
    bool isMailboxRefreshCurrent(const std::optional<MailboxCacheRefresh> &token) const;
    static QList<MailItem> keepLoadedBodies(const QList<MailItem> &fresh, const QList<MailItem> &previous);
    static MessageKey messageKey(const MailItem &item) { return {item.folder(), item.identityKey()}; }
    void replace(const MailItem &item);
    void adjustFolderUnread(const QString &path, qint64 delta);
    QCoro::Task<void> loadDrafts();
    QCoro::Task<void> loadDraftCountSafely();
    bool showsLocalDrafts() const { return _currentFolder == QStringView(kDraftsView); }

    // --- periodic jobs and pull to refresh ---------------------------------
    // The selected account's folders, current folder and inbox; false when
    // there was nothing to refresh (no account or credential, drafts view).
    QCoro::Task<bool> automaticMailRefresh();
    // The settings synchronisation, then the provider-draft pass of every
    // enrolled account; false when no account takes part. Fails with one
    // sentence when any step failed; the other steps still run.
    QCoro::Task<bool> automaticImapSync();
    // One pass through the operation gate with nothing to do.
    QCoro::Task<void> automaticSync();
    // The mail refresh at once with a 15 s limit, then the synchronisation
    // started without waiting.
    QCoro::Task<void> pullRefresh();
    // The taskbar's unread count and the new-mail flash after a refresh.
    QCoro::Task<void> observeInbox(ClientAccount account, QList<MailFolder> folders, QString path,
                                   QList<MailItem> messages, std::function<bool()> canClaim,
                                   std::function<QCoro::Task<bool>()> canPublish,
                                   std::optional<NewMailSnapshot> snapshot);
    // Reads ahead the newest unread body for Yahoo and Google accounts, 2 s
    // later; returns at once.
    void prefetchProviderBodies(ClientAccount account, QString path, QList<MailItem> messages);
    bool pullRefreshing() const { return _pullRefreshing; }
    int draftConflictCount() const { return _draftConflictCount; }
    int draftQueuedCount() const { return _draftQueuedCount; }
    const QHash<QString, QSet<QString>> &providerConflicts() const { return _providerConflicts; }

    // --- what the widgets show ---------------------------------------------
    const QList<ClientAccount> &accounts() const { return _accounts; }
    const std::optional<ClientAccount> &selectedAccount() const { return _selectedAccount; }
    const QString &currentFolder() const { return _currentFolder; }
    const QList<MailFolder> &folders() const { return _folders; }
    const QList<MailItem> &messages() const { return _messages; }
    bool reachedOldest() const { return _reachedOldest; }
    const QList<Draft> &drafts() const { return _drafts; }
    const std::optional<MailItem> &openedMessage() const { return _openedMessage; }
    bool selectionMode() const { return _selectionMode; }
    const QSet<MessageKey> &selectedKeys() const { return _selectedKeys; }
    const QString &searchText() const { return _searchText; }
    bool busy() const { return _busy; }
    bool accountStoreFailed() const { return _accountStoreFailed; }
    bool accountFlowOpen() const { return _accountFlowOpen; }
    bool modalFlowOpen() const { return _modalFlowOpen; }
    const std::optional<QString> &errorBanner() const { return _errorBanner; }
    const QString &mailStatus() const { return _mailStatus; }
    const QString &syncStatus() const { return _syncStatus; }
    const QString &storageStatus() const { return _storageStatus; }
    bool showingSavedCopies() const { return _showingSavedCopies; }
    int operationCounter() const { return _operationCounter; }
    int pendingReadUpdates() const { return _pendingReadUpdates; }
    AutomaticSync &mailRefreshScheduler() const { return *_mailRefreshScheduler; }
    AutomaticSync &synchronisationScheduler() const { return *_syncScheduler; }
    // The workspace's mail access, built on first use.
    const std::shared_ptr<MailAccess> &gateway();
    bool mailRefreshCanRun() const;
    bool synchronisationCanRun();

    // --- changes made by the mail window (workspace_window.cpp) -----------
    // Each setter changes its fields without a redraw; the caller ends its
    // state update with redraw(), so one update is one frame.
    void redraw() { Q_EMIT changed(); }
    void setOpenedMessage(std::optional<MailItem> item) { _openedMessage = std::move(item); }
    void setErrorBanner(std::optional<QString> text) { _errorBanner = std::move(text); }
    void setMailStatus(QString text) { _mailStatus = std::move(text); }
    void setShowingSavedCopies(bool showing) { _showingSavedCopies = showing; }
    void setSearchText(QString text) { _searchText = std::move(text); }
    void setLoadedMessages(QList<MailItem> messages, bool reachedOldest);
    void setFolders(QList<MailFolder> folders) { _folders = std::move(folders); }
    void setCurrentFolder(QString path) { _currentFolder = std::move(path); }
    // Removes the loaded messages with these keys.
    void removeMessages(const QSet<MessageKey> &keys);
    void leaveSelection() { endSelection(); }
    // Selection mode on with these keys, or off when `on` is false.
    void setSelection(bool on, QSet<MessageKey> keys);
    // Switches the list to a folder path or to the drafts view (kDraftsView)
    // and asks for an immediate mail refresh of a mail folder.
    QCoro::Task<void> changeFolder(QString path);
    const std::shared_ptr<MailboxCache> &mailboxCache() const { return _in.cache; }
    Clock &clock() const { return _in.clock; }
    ClientStore &settingsStore() const { return _in.store; }

Q_SIGNALS:
    // Fields changed: the workspace is redrawn.
    void changed();

private:
    void setAccounts(QList<ClientAccount> accounts);
    void setMessages(QList<MailItem> messages);
    void endSelection();
    void showMailFailureBanner(std::exception_ptr failure);
    void onLocalChange();
    void reportMailRefresh(AutomaticSyncState state, std::exception_ptr failure);
    void reportSynchronisation(AutomaticSyncState state);
    void startPeriodicJobs();
    QCoro::Task<void> runReadUpdate(async::SharedOutcome<bool> previous, async::SharedOutcome<bool> done,
                                    Action update);
    // The folder list and one folder's newest page into the offline copy
    // with the refresh's token; MailboxCacheChanged when it is stale.
    QCoro::Task<void> saveListing(ClientAccount account, QList<MailFolder> folders, QString path,
                                  QList<MailItem> page, MailboxCacheRefresh token);
    QCoro::Task<void> prefetchStep(ClientAccount account, QString path, MailItem candidate, QString key);
    QCoro::Task<void> finishPullRefreshSync();
    QCoro::Task<void> switchAccount(ClientAccount account);
    QCoro::Task<void> saveAccount(ClientAccount account, std::optional<ClientAccount> existing);
    QCoro::Task<void> removeAccount(ClientAccount account);
    void applyAccountDefaults(const QList<ClientAccount> &accounts);

    WorkspaceInputs _in;
    WorkspaceJobs _jobs;
    AccountSetup _accountSetup;
    SettingsSyncSummary _settingsSync;

    QList<ClientAccount> _accounts;
    std::optional<ClientAccount> _selectedAccount;
    QString _currentFolder = QString::fromUtf16(kInbox);
    QList<MailFolder> _folders;
    QList<MailItem> _messages;
    // Raised on every assignment of _messages.
    quint64 _messagesVersion = 0;
    bool _reachedOldest = false;
    QList<Draft> _drafts;
    std::optional<MailItem> _openedMessage;
    bool _selectionMode = false;
    QSet<MessageKey> _selectedKeys;
    QString _searchText;
    async::SharedOutcome<bool> _readUpdates;
    int _pendingReadUpdates = 0;
    bool _busy = false;
    bool _accountStoreFailed = false;
    std::optional<QString> _errorBanner;
    std::shared_ptr<AutomaticSync> _mailRefreshScheduler;
    std::shared_ptr<AutomaticSync> _syncScheduler;
    bool _modalFlowOpen = false;
    bool _pullRefreshing = false;
    bool _accountFlowOpen = false;
    QString _syncStatus;
    int _draftConflictCount = 0;
    int _draftQueuedCount = 0;
    QHash<QString, QSet<QString>> _providerConflicts;
    // Prefetch keys (account, folder, UIDVALIDITY, uid) under way.
    QSet<QString> _prefetchInFlight;
    // Per account id: no prefetch starts before this time.
    QHash<QString, QDateTime> _prefetchPausedUntil;
    QString _storageStatus;
    bool _showingSavedCopies = false;
    int _operationCounter = 0;
    QString _mailStatus;
    QMetaObject::Connection _storeChanges;
    QMetaObject::Connection _draftChanges;
    std::shared_ptr<MailAccess> _gateway;
    bool _topMost = true;
    bool _started = false;
    bool _ended = false;
};

} // namespace veltrano
