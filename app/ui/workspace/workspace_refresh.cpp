// The 60 s mail refresh of the selected account, the inbox observation that
// every refresh ends with (taskbar unread count, new-mail flash), the body
// prefetch for providers whose bodies are slow to open, and pull to
// refresh. Like the explicit refresh, a periodic one shows its result only
// while it owns the workspace (it exists, no action runs or started since,
// same account and folder) and its offline-copy token is current; otherwise
// it ends quietly and answers true.

#include "ui/workspace/workspace_state.h"

#include "data/cache/mailbox_cache.h"
#include "data/settings/client_store.h"

#include "core/async/spawn.h"
#include "data/cache/mailbox_cache_changed.h"
#include "data/gate/sync_operation_failures.h"
#include "diagnostics/diagnostic_log.h"
#include "domain/mail_failure.h"
#include "domain/mailbox_roles.h"
#include "mail/gateway/mail_provider.h"
#include "notifications/mail_notifications.h"
#include "platform/unavailable_notification_service.h"
#include "sync/new_mail/stale_new_mail_snapshot.h"
#include "ui/workspace/refreshed_list.h"

#include <QPointer>

#include <algorithm>

using namespace std::chrono_literals;

namespace veltrano {

namespace {

// A successful refresh compares the banner with this exact text and clears it only when they
// match, so banners from other failures stay shown.
const QString kGeneralFailure =
    QStringLiteral("Mailbox operation failed. Check the server, login, TLS settings, and connection.");
// Shown by pullRefresh when the refresh ended before the 15 s limit without throwing.
const QString kChecksAutomatically = QStringLiteral("Mail checks automatically");
// Shown by pullRefresh when the refresh threw or did not end before the 15 s limit; a mail refresh
// is then requested from the scheduler.
const QString kOffline = QStringLiteral("Mail offline \u2014 retrying automatically");
// Set as sync status when the IMAP sync that follows a pull refresh throws.
const QString kSyncWillRetry = QStringLiteral("Draft and settings sync will retry automatically");
// Older loaded messages get their headers refreshed only when the list holds more than 50. At 50
// or fewer, `kept` stays empty and only the new page is joined.
constexpr int kFlagRefreshAbove = 50;
// Past this limit pullRefresh stops waiting and reports offline, even though the refresh itself
// keeps running.
constexpr auto kPullLimit = 15s;
// Each prefetch step waits this long first, so an action or folder change that starts meanwhile
// cancels it.
constexpr auto kPrefetchDelay = 2s;
// After a failed prefetch, no prefetch starts for that account until this much time has passed on
// the injected clock.
constexpr auto kPrefetchPause = 120s;

// The tracker only claims (alert false): nothing is posted through it, so
// it gets the built-in service that posts nothing.
struct InboxTracker {
    // The members are initialised in declaration order, so `notifications` is built from `service`
    // before `tracker` receives it.
    explicit InboxTracker(ClientStore &store, Clock &clock) : tracker(store, notifications, clock) {}
    UnavailableNotificationService service;
    MailNotifications notifications{service};
    NewMailTracker tracker;
};

// Returns the first folder whose role is "inbox", whether or not it is selectable; returns nullopt
// when there is none.
std::optional<MailFolder> inboxOf(const QList<MailFolder> &folders)
{
    for (const MailFolder &folder : folders) {
        if (folder.role() == QStringLiteral("inbox"))
            return folder;
    }
    return std::nullopt;
}

// The remembered folder while it is shown and selectable, else the first
// selectable inbox, else the first selectable folder.
QString folderToList(const QList<MailFolder> &selectable, const QString &remembered)
{
    // Precondition: `selectable` is not empty, because `first()` is used as the last fallback. The
    // caller throws before calling when the list is empty. Example: if the remembered "Archive" is
    // no longer selectable, the first selectable inbox's path is returned.
    for (const MailFolder &folder : selectable) {
        if (folder.path() == remembered)
            return remembered;
    }
    for (const MailFolder &folder : selectable) {
        if (folder.role() == QStringLiteral("inbox"))
            return folder.path();
    }
    return selectable.first().path();
}

// The unit separator (0x1f) keeps adjacent fields from running together. Because validity is part
// of the key, the same uid under a new validity gets a new key.
QString prefetchKey(const QString &accountId, const QString &path, const MailItem &item)
{
    return QStringList{accountId, path, QString::number(item.validity()), QString::number(item.uid())}.join(u'\x1f');
}

// Wraps a plain answer in a ready task to fit the `canPublish` signature that the observation
// expects.
QCoro::Task<bool> answered(bool value) { co_return value; }

} // namespace

// Answers false only when there is nothing to refresh: no account, no mail credential, or the
// local drafts view. Every quiet end answers true. A folder listing failure, an empty folder list
// or a failed page propagates as an exception.
QCoro::Task<bool> WorkspaceState::automaticMailRefresh()
{
    if (!_selectedAccount || !_selectedAccount->hasMailCredential() || showsLocalDrafts())
        co_return false;
    const QPointer<WorkspaceState> self(this);
    const ClientAccount account = *_selectedAccount;
    const int counter = _operationCounter;
    const QString remembered = _currentFolder;
    // The checks are captured by value, so they can still be evaluated after any suspension,
    // including once the workspace is gone; `self` is tested before anything is dereferenced.
    const auto owns = [self, counter, account, remembered] {
        return self && !self->_busy && self->_operationCounter == counter && self->_selectedAccount &&
               self->_selectedAccount->id() == account.id() && self->_currentFolder == remembered;
    };
    auto capturing = captureMailboxRefresh(account);
    const std::optional<MailboxCacheRefresh> token = co_await std::move(capturing);
    // `current` adds the offline-copy token check to ownership; it is re-evaluated after each
    // await that precedes a visible change.
    const auto current = [owns, self, token] { return owns() && self->isMailboxRefreshCurrent(token); };
    if (!current())
        co_return true;

    const std::shared_ptr<MailAccess> access = gateway();
    auto listing = access->folders(account);
    const QList<MailFolder> fetched = co_await std::move(listing);
    QList<MailFolder> selectable;
    for (const MailFolder &folder : visibleMailboxFolders(fetched)) {
        if (folder.selectable())
            selectable.append(folder);
    }
    // This throw also guards the precondition of folderToList.
    if (selectable.isEmpty())
        throw MailFailure(QStringLiteral("No mail folders available."));
    const QString chosen = folderToList(selectable, remembered);
    const std::optional<MailFolder> inbox = inboxOf(fetched);
    std::optional<NewMailSnapshot> snapshot;
    // The snapshot is taken before the listings are fetched. If it has gone stale by the time the
    // inbox is observed, the StaleNewMailSnapshot thrown then ends the refresh quietly.
    if (inbox && self)
        snapshot = InboxTracker(_in.store, _in.clock).tracker.capture(account, inbox->path());

    // Both listings are under way together; the inbox's only decides
    // whether the inbox is observed this time.
    const bool separateInbox = inbox && inbox->path() != chosen;
    auto paging = access->messages(account, chosen);
    std::optional<QCoro::Task<QList<MailItem>>> inboxPaging;
    if (separateInbox)
        inboxPaging.emplace(access->messages(account, inbox->path()));
    // A failure of the chosen page is held until the inbox listing has been awaited too, so no
    // started task is left unawaited. An inbox listing failure is dropped and leaves `inboxPage`
    // empty, so the inbox is not observed this time.
    std::exception_ptr pageFailure;
    QList<MailItem> page;
    try {
        page = co_await std::move(paging);
    } catch (...) {
        pageFailure = std::current_exception();
    }
    std::optional<QList<MailItem>> inboxPage;
    if (inboxPaging) {
        try {
            inboxPage = co_await std::move(*inboxPaging);
        } catch (...) {
        }
    }
    if (pageFailure)
        std::rethrow_exception(pageFailure);
    // When the chosen folder is the inbox, its page also serves as the inbox page; with no inbox
    // at all there is nothing to observe.
    if (!inbox || !separateInbox)
        inboxPage = inbox ? std::optional(page) : std::nullopt;
    if (!self)
        co_return true;

    // Loaded messages older than the page keep their place with fresh
    // flags while the list holds more than one page.
    const QList<MailItem> loaded = _messages;
    const QList<MailItem> older = refreshed_list::olderThanPage(loaded, page, chosen);
    QList<MailItem> kept;
    // Example: with 80 loaded messages, of which 30 are older than the new page, those 30 are
    // re-read through refreshLoadedHeaders and joined after the page.
    if (loaded.size() > kFlagRefreshAbove && !older.isEmpty()) {
        auto refreshing = access->refreshLoadedHeaders(account, chosen, older);
        kept = co_await std::move(refreshing);
    }
    if (!current())
        co_return true;

    try {
        // Without a token nothing is written to the offline copy, but the result can still be
        // shown.
        if (token) {
            auto saving = saveListing(account, fetched, chosen, page, *token);
            co_await std::move(saving);
            if (separateInbox && inboxPage) {
                const QString inboxPath = inbox->path();
                const QList<MailItem> headers = *inboxPage;
                auto savingInbox = cacheWrite(
                    [account, inboxPath, headers, token](MailboxCache &cache) {
                        return cache.saveHeaders(account, inboxPath, headers, token);
                    },
                    true);
                co_await std::move(savingInbox);
            }
        }
        if (!current())
            co_return true;
        // The inbox is observed only when its page is known, either from its own listing or from
        // the chosen page when the two are the same folder.
        if (inbox && inboxPage) {
            auto observing = observeInbox(
                account, fetched, inbox->path(), *inboxPage, current,
                [owns]() { return answered(owns()); }, snapshot);
            co_await std::move(observing);
        }
    } catch (const MailboxCacheChanged &) {
        co_return true;
    } catch (const StaleNewMailSnapshot &) {
        co_return true;
    }
    if (!current())
        co_return true;

    rememberFolder(account.id(), chosen);
    _folders = fetched;
    _currentFolder = chosen;
    if (_errorBanner == kGeneralFailure)
        _errorBanner.reset();
    const QList<MailItem> joined = refreshed_list::joined(page, kept);
    // The list no longer reaches the oldest message when older ones it held
    // were left out (a single page replaces the list; the 500 cap).
    const bool droppedOlder = std::any_of(older.begin(), older.end(), [&](const MailItem &item) {
        return std::none_of(joined.begin(), joined.end(),
                            [&](const MailItem &shown) { return messageKey(shown) == messageKey(item); });
    });
    // The "reached oldest" mark is cleared when either list is empty, when the first message's
    // validity or folder differs (a different mailbox generation), or when older messages were
    // dropped. Example: 600 loaded, a page of 50, and the join capped at 500 leaves out some older
    // ones, so droppedOlder is true.
    if (loaded.isEmpty() || page.isEmpty() || loaded.first().validity() != page.first().validity() ||
        loaded.first().folder() != page.first().folder() || droppedOlder)
        _reachedOldest = false;
    // keepLoadedBodies gets the previously loaded list as well as the joined one.
    setMessages(keepLoadedBodies(joined, loaded));
    _showingSavedCopies = false;
    // Only the read and starred flags of the open message are taken from the refreshed list; the
    // open copy keeps its other fields.
    if (_openedMessage) {
        const MessageKey opened = messageKey(*_openedMessage);
        for (const MailItem &item : std::as_const(_messages)) {
            if (messageKey(item) == opened) {
                _openedMessage = _openedMessage->copyWith({.read = item.read(), .starred = item.starred()});
                break;
            }
        }
    }
    Q_EMIT changed();
    // Runs after the new list is published, so it works on the list that is now shown.
    prefetchProviderBodies(account, chosen, _messages);
    co_return true;
}

// Updates the unread indicator whenever the folder list contains an inbox. The server's unread
// count is preferred; otherwise the count is taken from the observed messages, but only when they
// are the inbox's. With notifications off the count is 0. New-mail tracking then runs only for the
// inbox.
QCoro::Task<void> WorkspaceState::observeInbox(ClientAccount account, QList<MailFolder> folders, QString path,
                                               QList<MailItem> messages, std::function<bool()> canClaim,
                                               std::function<QCoro::Task<bool>()> canPublish,
                                               std::optional<NewMailSnapshot> snapshot)
{
    const std::optional<MailFolder> inbox = inboxOf(folders);
    // Any stored value other than exactly "false", including none at all, leaves notifications on.
    const bool alerts = _in.store.syncMeta(QStringLiteral("mailNotifications")) != QStringLiteral("false");
    const bool observedIsInbox = inbox && inbox->path() == path;
    if (inbox) {
        qint64 count = 0;
        if (alerts && inbox->unreadCount())
            count = *inbox->unreadCount();
        else if (alerts && observedIsInbox)
            count = std::count_if(messages.begin(), messages.end(), [](const MailItem &item) { return !item.read(); });
        _in.unreadIndicator.setUnreadCount(count);
    }
    if (!observedIsInbox)
        co_return;
    const QPointer<WorkspaceState> self(this);
    // The indicator is a small copy; it outlives the workspace in this frame.
    const WindowsUnreadIndicator indicator = _in.unreadIndicator;
    auto tracker = std::make_shared<InboxTracker>(_in.store, _in.clock);
    auto observing = tracker->tracker.observe(std::move(account), std::move(path), std::move(messages),
                                              NewMailObservation{
                                                  .snapshot = std::move(snapshot),
                                                  .canClaim = std::move(canClaim),
                                                  .canPublish = std::move(canPublish),
                                                  .alert = false,
                                              });
    const bool newMail = co_await std::move(observing);
    // Only a flash: the tracker was created with `alert` false, so no notification is posted from
    // here.
    if (newMail && alerts)
        indicator.alertNewMail();
}

// Only Yahoo and Google accounts are handled. Each call starts at most one step, for the first
// message without a loaded body, and returns early while that account is paused or that message's
// key is already in flight.
void WorkspaceState::prefetchProviderBodies(ClientAccount account, QString path, QList<MailItem> messages)
{
    if (!gateway::isYahoo(account) && !gateway::isGoogle(account))
        return;
    const auto paused = _prefetchPausedUntil.constFind(account.id());
    if (paused != _prefetchPausedUntil.constEnd() && *paused > _in.clock.now())
        return;
    const auto candidate =
        std::find_if(messages.cbegin(), messages.cend(), [](const MailItem &item) { return !item.bodyLoaded(); });
    if (candidate == messages.cend())
        return;
    const QString key = prefetchKey(account.id(), path, *candidate);
    if (_prefetchInFlight.contains(key))
        return;
    // The key is marked before spawning, so a refresh that calls this again meanwhile does not
    // start a second fetch of the same message.
    _prefetchInFlight.insert(key);
    async::spawn(prefetchStep(std::move(account), std::move(path), *candidate, key));
}

QCoro::Task<void> WorkspaceState::prefetchStep(ClientAccount account, QString path, MailItem candidate, QString key)
{
    const QPointer<WorkspaceState> self(this);
    const int counter = _operationCounter;
    // Captured by reference because the lambda lives in this coroutine frame and is used only
    // inside it; it is called only where `self` is checked first.
    const auto undisturbed = [&] {
        return self && _operationCounter == counter && _selectedAccount && _selectedAccount->id() == account.id() &&
               _currentFolder == path;
    };
    auto waiting = _in.clock.sleep(kPrefetchDelay);
    co_await std::move(waiting);
    // When the step is skipped, its key is released so a later refresh can try the same message
    // again.
    if (!undisturbed() || _openedMessage || _busy) {
        if (self)
            _prefetchInFlight.remove(key);
        co_return;
    }
    const std::shared_ptr<MailAccess> access = gateway();
    try {
        auto reading = access->prefetchBody(account, candidate);
        const std::optional<MailItem> fetched = co_await std::move(reading);
        if (fetched && self) {
            const MailItem message = *fetched;
            auto saving =
                cacheWrite([account, message](MailboxCache &cache) { return cache.saveMessage(account, message); });
            co_await std::move(saving);
            // The message is replaced only if the list still holds it without a body, so a body
            // loaded meanwhile by opening the message is not overwritten.
            if (undisturbed()) {
                const MessageKey wanted = messageKey(message);
                const bool stillUnloaded = std::any_of(_messages.cbegin(), _messages.cend(), [&](const MailItem &item) {
                    return messageKey(item) == wanted && !item.bodyLoaded();
                });
                if (stillUnloaded)
                    replace(message);
            }
        }
    } catch (...) {
        // Any failure pauses the account's prefetch; the diagnostic is recorded even when the
        // workspace is gone.
        if (self)
            _prefetchPausedUntil.insert(account.id(), _in.clock.now().addMSecs(
                                                          std::chrono::milliseconds(kPrefetchPause).count()));
        DiagnosticLog::record(QStringLiteral("provider_body_prefetch_paused"), {.providerHost = account.imapHost()});
    }
    if (self)
        _prefetchInFlight.remove(key);
}

// While a pull refresh is running, another call returns at once. `inTime` is set exactly once, by
// whichever comes first: the end of the refresh or the 15 s timer, which answers false. That
// answer picks the status message and whether a retry is requested.
QCoro::Task<void> WorkspaceState::pullRefresh()
{
    if (_pullRefreshing)
        co_return;
    const QPointer<WorkspaceState> self(this);
    _pullRefreshing = true;
    Q_EMIT changed();
    // The refresh runs on past the limit and may still show its result.
    async::SharedOutcome<bool> inTime;
    const auto finish = [inTime](bool ok) {
        async::SharedOutcome<bool> outcome = inTime;
        if (!outcome.done())
            outcome.setValue(ok);
    };
    const std::unique_ptr<ClockTimer> limit = _in.clock.startTimer(kPullLimit, [finish] { finish(false); });
    // self and finish are passed as parameters, not captures, so they are copied into the
    // coroutine frame and outlive the temporary lambda.
    async::spawn([](QPointer<WorkspaceState> self, auto finish) -> QCoro::Task<void> {
        bool ok = false;
        try {
            if (self) {
                // The refresh's boolean answer is ignored; ok is false only when it throws or the
                // workspace is gone.
                auto refreshing = self->automaticMailRefresh();
                co_await std::move(refreshing);
                ok = true;
            }
        } catch (...) {
        }
        finish(ok);
    }(self, finish));
    const bool ok = co_await inTime;
    if (!self)
        co_return;
    _mailStatus = ok ? kChecksAutomatically : kOffline;
    _pullRefreshing = false;
    if (!ok)
        _mailRefreshScheduler->request();
    Q_EMIT changed();
    // The sync pass starts only after the pull result has been shown, whether it succeeded or not.
    async::spawn(finishPullRefreshSync());
}

// A busy sync gate is skipped silently, and other automaticSync failures propagate out of the
// spawned task. Any IMAP sync failure instead becomes a status shown to the user.
QCoro::Task<void> WorkspaceState::finishPullRefreshSync()
{
    const QPointer<WorkspaceState> self(this);
    try {
        auto passing = automaticSync();
        co_await std::move(passing);
    } catch (const SyncOperationBusy &) {
    }
    if (!self)
        co_return;
    try {
        auto syncing = automaticImapSync();
        co_await std::move(syncing);
    } catch (...) {
        if (self) {
            _syncStatus = kSyncWillRetry;
            Q_EMIT changed();
        }
    }
}

} // namespace veltrano
