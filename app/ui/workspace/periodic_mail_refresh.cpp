/*
 * Refreshes the selected account's mail list in the background. run lists the remembered folder or
 * a fallback through listFolder. Once the list holds more than kFlagRefreshAbove messages,
 * afterPage fetches fresh flags for loaded messages older than the new page. showListing joins the
 * page with those kept messages and copies the opened message's read and starred flags from the
 * list. pull prevents overlapping pulls, waits at most kPullLimit, shows the sync status from the
 * outcome, and then runs the sync job after its gate.
 */
#include "ui/workspace/periodic_mail_refresh.h"

#include "core/async/shared_outcome.h"
#include "core/async/spawn.h"
#include "data/gate/sync_operation_failures.h"
#include "domain/mail_failure.h"
#include "domain/mailbox_roles.h"
#include "platform/clock.h"
#include "ui/workspace/folder_listing.h"
#include "ui/workspace/refreshed_list.h"
#include "ui/workspace/workspace_state.h"

#include <QPointer>

#include <algorithm>

using namespace std::chrono_literals;

namespace veltrano {

namespace {

// At 51 or more loaded messages, older ones get a flag refresh; at 50 or fewer, only the page is
// taken.
constexpr int kFlagRefreshAbove = 50;
// How long pull waits for run before it shows offline.
constexpr auto kPullLimit = 15s;

// The remembered folder while it is shown and selectable, else the first
// selectable inbox, else the first selectable folder.
QString folderToList(const QList<MailFolder> &fetched, const QString &remembered)
{
    QList<MailFolder> selectable;
    for (const MailFolder &folder : visibleMailboxFolders(fetched)) {
        if (folder.selectable())
            selectable.append(folder);
    }
    // With no visible selectable folder the listing fails.
    if (selectable.isEmpty())
        throw MailFailure(QStringLiteral("No mail folders available."));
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

QCoro::Task<void> refreshOlder(std::shared_ptr<MailAccess> access, ClientAccount account, QString folder,
                               std::shared_ptr<PeriodicMailRefresh::OlderMessages> older)
{
    // The gateway's result for the older messages goes into kept; OlderMessages is shared, so
    // showListing reads it later.
    auto refreshing = access->refreshLoadedHeaders(account, folder, older->older);
    older->kept = co_await std::move(refreshing);
}

// An already finished task for the branch with no flag refresh.
QCoro::Task<void> nothing() { co_return; }

} // namespace

PeriodicMailRefresh::PeriodicMailRefresh(WorkspaceState &workspace, Clock &clock, FolderListingPieces listing,
                                         MailboxView &view, WorkspaceReading &reading,
                                         WorkspaceSyncStatus &syncStatus, WorkspaceSyncJob &syncJob)
    : _workspace(workspace), _clock(clock), _listing(listing), _view(view), _reading(reading),
      _syncStatus(syncStatus), _syncJob(syncJob)
{
}

QCoro::Task<bool> PeriodicMailRefresh::run()
{
    const std::optional<ClientAccount> &selected = _listing.accounts.selected();
    // false means nothing was attempted: no selected account, no mail credential, or local drafts
    // shown.
    if (!selected || !selected->hasMailCredential() || _view.showsLocalDrafts())
        co_return false;
    const ClientAccount account = *selected;
    const auto older = std::make_shared<OlderMessages>();
    auto listing = listFolder(_listing, {
        .account = account,
        .claim = claimWorkspace(_workspace, account.id(), true),
        .chooseFolder = folderToList,
        .observeInbox = true,
        .afterPage = [this, account, older](const FolderListing &listing) {
            return keepOlderMessages(account, listing, older);
        },
        .show = [this, older](const FolderListing &listing) { showListing(listing, *older); },
    });
    co_await std::move(listing);
    co_return true;
}

QCoro::Task<void> PeriodicMailRefresh::keepOlderMessages(const ClientAccount &account, const FolderListing &listing,
                                                         std::shared_ptr<OlderMessages> older)
{
    // Loaded messages older than the page keep their place with fresh
    // flags while the list holds more than one page.
    older->loaded = _view.messages();
    // Older messages are taken from the list as it was loaded before this page arrived.
    older->older = refreshed_list::olderThanPage(older->loaded, listing.page, listing.chosen);
    if (older->loaded.size() > kFlagRefreshAbove && !older->older.isEmpty())
        return refreshOlder(_workspace.gateway(), account, listing.chosen, std::move(older));
    return nothing();
}

void PeriodicMailRefresh::showListing(const FolderListing &listing, const OlderMessages &older)
{
    _view.setFolders(listing.folders);
    _view.setCurrentFolder(listing.chosen);
    const std::optional<WorkspaceBanner> &banner = _workspace.errorBanner();
    // Only a mailbox-failure banner is cleared; other banners stay.
    if (banner && banner->kind == WorkspaceBanner::Kind::mailboxFailure)
        _workspace.setErrorBanner(std::nullopt);
    const QList<MailItem> joined = refreshed_list::joined(listing.page, older.kept);
    // The list no longer reaches the oldest message when older ones it held
    // were left out (a single page replaces the list; the 500 cap).
    const bool droppedOlder = std::any_of(older.older.begin(), older.older.end(), [&](const MailItem &item) {
        return std::none_of(joined.begin(), joined.end(), [&](const MailItem &shown) {
            return MailboxView::messageKey(shown) == MailboxView::messageKey(item);
        });
    });
    const QList<MailItem> &loaded = older.loaded;
    const QList<MailItem> &page = listing.page;
    // Reaching the oldest message is reset when either list is empty, the validity or folder
    // changed, or older messages dropped out; otherwise the flag keeps its value.
    if (loaded.isEmpty() || page.isEmpty() || loaded.first().validity() != page.first().validity() ||
        loaded.first().folder() != page.first().folder() || droppedOlder)
        _view.setReachedOldest(false);
    _view.setMessages(MailboxView::keepLoadedBodies(joined, loaded));
    _view.setShowingSavedCopies(false);
    followOpenedFlags();
}

void PeriodicMailRefresh::followOpenedFlags()
{
    if (!_reading.openedMessage())
        return;
    const MailboxView::MessageKey opened = MailboxView::messageKey(*_reading.openedMessage());
    for (const MailItem &item : _view.messages()) {
        if (MailboxView::messageKey(item) == opened) {
            // Only read and starred come from the list, so the opened body stays as it is.
            _reading.setOpenedMessage(
                _reading.openedMessage()->copyWith({.read = item.read(), .starred = item.starred()}));
            return;
        }
    }
}

QCoro::Task<void> PeriodicMailRefresh::pull()
{
    // A pull while one runs returns at once; _pulling clears only once the outcome is in, not when
    // the refresh ends.
    if (_pulling)
        co_return;
    const QPointer<WorkspaceState> self(&_workspace);
    _pulling = true;
    _workspace.redraw();
    // The refresh runs on past the limit and may still show its result.
    async::SharedOutcome<bool> inTime;
    // Whichever of the timer and the refresh finishes first sets the outcome; the later call sees
    // it done and does nothing.
    const auto finish = [inTime](bool ok) {
        async::SharedOutcome<bool> outcome = inTime;
        if (!outcome.done())
            outcome.setValue(ok);
    };
    const std::unique_ptr<ClockTimer> limit = _clock.startTimer(kPullLimit, [finish] { finish(false); });
    // Spawned separately so the timer can end the wait; an exception, or a workspace already gone,
    // counts as failure.
    async::spawn([](QPointer<WorkspaceState> self, PeriodicMailRefresh *refresh, auto finish) -> QCoro::Task<void> {
        bool ok = false;
        try {
            if (self) {
                auto refreshing = refresh->run();
                co_await std::move(refreshing);
                ok = true;
            }
        } catch (...) {
        }
        finish(ok);
    }(self, this, finish));
    const bool ok = co_await inTime;
    if (!self)
        co_return;
    // A timed-out pull shows offline and requests another refresh, even if run later succeeds and
    // shows its list.
    if (ok)
        _syncStatus.showMailChecksAutomatically();
    else
        _syncStatus.showMailOffline();
    _pulling = false;
    if (!ok)
        _workspace.mailRefreshScheduler()->request();
    _workspace.redraw();
    // The sync runs after every pull, whatever its outcome.
    async::spawn(finishPullWithSync());
}

QCoro::Task<void> PeriodicMailRefresh::finishPullWithSync()
{
    const QPointer<WorkspaceState> self(&_workspace);
    // A busy gate is ignored and the sync runs anyway; any other gate exception ends the task
    // before syncing.
    try {
        auto passing = _syncJob.passGate();
        co_await std::move(passing);
    } catch (const SyncOperationBusy &) {
    }
    if (!self)
        co_return;
    try {
        auto syncing = _syncJob.run();
        co_await std::move(syncing);
    } catch (...) {
        // Sync failures are shown, not rethrown.
        if (self)
            _syncStatus.showSyncFailed(std::current_exception());
    }
}

} // namespace veltrano
