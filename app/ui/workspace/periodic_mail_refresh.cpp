#include "ui/workspace/periodic_mail_refresh.h"

#include "data/cache/mailbox_cache.h"

#include "core/async/shared_outcome.h"
#include "core/async/spawn.h"
#include "data/cache/mailbox_cache_changed.h"
#include "data/gate/sync_operation_failures.h"
#include "domain/mail_failure.h"
#include "domain/mailbox_roles.h"
#include "platform/clock.h"
#include "sync/new_mail/stale_new_mail_snapshot.h"
#include "ui/workspace/inbox_observation.h"
#include "ui/workspace/refreshed_list.h"
#include "ui/workspace/workspace_state.h"

#include <QPointer>

#include <algorithm>

using namespace std::chrono_literals;

namespace veltrano {

namespace {

const QString kGeneralFailure =
    QStringLiteral("Mailbox operation failed. Check the server, login, TLS settings, and connection.");
constexpr int kFlagRefreshAbove = 50;
constexpr auto kPullLimit = 15s;

// The remembered folder while it is shown and selectable, else the first
// selectable inbox, else the first selectable folder.
QString folderToList(const QList<MailFolder> &selectable, const QString &remembered)
{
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

QCoro::Task<bool> answered(bool value) { co_return value; }

} // namespace

PeriodicMailRefresh::PeriodicMailRefresh(WorkspaceState &workspace, InboxObservation &inbox, Clock &clock)
    : _workspace(workspace), _inbox(inbox), _clock(clock)
{
}

QCoro::Task<bool> PeriodicMailRefresh::run()
{
    const std::optional<ClientAccount> &selected = _workspace.selectedAccount();
    if (!selected || !selected->hasMailCredential() || _workspace.showsLocalDrafts())
        co_return false;
    const QPointer<WorkspaceState> self(&_workspace);
    const ClientAccount account = *selected;
    const int counter = _workspace.operationCounter();
    const QString remembered = _workspace.currentFolder();
    const auto owns = [self, counter, account, remembered] {
        return self && !self->busy() && self->operationCounter() == counter && self->selectedAccount() &&
               self->selectedAccount()->id() == account.id() && self->currentFolder() == remembered;
    };
    auto capturing = _workspace.captureMailboxRefresh(account);
    const std::optional<MailboxCacheRefresh> token = co_await std::move(capturing);
    const auto current = [owns, self, token] { return owns() && self->isMailboxRefreshCurrent(token); };
    if (!current())
        co_return true;

    const std::shared_ptr<MailAccess> access = _workspace.gateway();
    auto listing = access->folders(account);
    const QList<MailFolder> fetched = co_await std::move(listing);
    QList<MailFolder> selectable;
    for (const MailFolder &folder : visibleMailboxFolders(fetched)) {
        if (folder.selectable())
            selectable.append(folder);
    }
    if (selectable.isEmpty())
        throw MailFailure(QStringLiteral("No mail folders available."));
    const QString chosen = folderToList(selectable, remembered);
    const std::optional<MailFolder> inbox = InboxObservation::inboxOf(fetched);
    std::optional<NewMailSnapshot> snapshot;
    if (inbox && self)
        snapshot = _inbox.capture(account, inbox->path());

    // Both listings are under way together; the inbox's only decides
    // whether the inbox is observed this time.
    const bool separateInbox = inbox && inbox->path() != chosen;
    auto paging = access->messages(account, chosen);
    std::optional<QCoro::Task<QList<MailItem>>> inboxPaging;
    if (separateInbox)
        inboxPaging.emplace(access->messages(account, inbox->path()));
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
    if (!inbox || !separateInbox)
        inboxPage = inbox ? std::optional(page) : std::nullopt;
    if (!self)
        co_return true;

    // Loaded messages older than the page keep their place with fresh
    // flags while the list holds more than one page.
    const QList<MailItem> loaded = _workspace.messages();
    const QList<MailItem> older = refreshed_list::olderThanPage(loaded, page, chosen);
    QList<MailItem> kept;
    if (loaded.size() > kFlagRefreshAbove && !older.isEmpty()) {
        auto refreshing = access->refreshLoadedHeaders(account, chosen, older);
        kept = co_await std::move(refreshing);
    }
    if (!current())
        co_return true;

    try {
        if (token) {
            auto saving = _workspace.offlineCopy().saveListing(account, fetched, chosen, page, *token);
            co_await std::move(saving);
            if (!self)
                co_return true;
            if (separateInbox && inboxPage) {
                const QString inboxPath = inbox->path();
                const QList<MailItem> headers = *inboxPage;
                auto savingInbox = _workspace.cacheWrite(
                    [account, inboxPath, headers, token](MailboxCache &cache) {
                        return cache.saveHeaders(account, inboxPath, headers, token);
                    },
                    true);
                co_await std::move(savingInbox);
            }
        }
        if (!current())
            co_return true;
        if (inbox && inboxPage) {
            auto observing = _inbox.observe(
                account, fetched, inbox->path(), *inboxPage, current, [owns]() { return answered(owns()); },
                snapshot);
            co_await std::move(observing);
        }
    } catch (const MailboxCacheChanged &) {
        co_return true;
    } catch (const StaleNewMailSnapshot &) {
        co_return true;
    }
    if (!current())
        co_return true;

    _workspace.rememberFolder(account.id(), chosen);
    MailboxView &view = _workspace.mailboxView();
    view.setFolders(fetched);
    view.setCurrentFolder(chosen);
    if (_workspace.errorBanner() == kGeneralFailure)
        _workspace.setErrorBanner(std::nullopt);
    const QList<MailItem> joined = refreshed_list::joined(page, kept);
    // The list no longer reaches the oldest message when older ones it held
    // were left out (a single page replaces the list; the 500 cap).
    const bool droppedOlder = std::any_of(older.begin(), older.end(), [&](const MailItem &item) {
        return std::none_of(joined.begin(), joined.end(), [&](const MailItem &shown) {
            return MailboxView::messageKey(shown) == MailboxView::messageKey(item);
        });
    });
    if (loaded.isEmpty() || page.isEmpty() || loaded.first().validity() != page.first().validity() ||
        loaded.first().folder() != page.first().folder() || droppedOlder)
        view.setReachedOldest(false);
    view.setMessages(MailboxView::keepLoadedBodies(joined, loaded));
    view.setShowingSavedCopies(false);
    WorkspaceReading &reading = _workspace.workspaceReading();
    if (reading.openedMessage()) {
        const MailboxView::MessageKey opened = MailboxView::messageKey(*reading.openedMessage());
        for (const MailItem &item : view.messages()) {
            if (MailboxView::messageKey(item) == opened) {
                reading.setOpenedMessage(reading.openedMessage()->copyWith({.read = item.read(), .starred = item.starred()}));
                break;
            }
        }
    }
    _workspace.redraw();
    _workspace.bodyPrefetch().start(account, chosen, view.messages());
    co_return true;
}

QCoro::Task<void> PeriodicMailRefresh::pull()
{
    if (_pulling)
        co_return;
    const QPointer<WorkspaceState> self(&_workspace);
    _pulling = true;
    _workspace.redraw();
    // The refresh runs on past the limit and may still show its result.
    async::SharedOutcome<bool> inTime;
    const auto finish = [inTime](bool ok) {
        async::SharedOutcome<bool> outcome = inTime;
        if (!outcome.done())
            outcome.setValue(ok);
    };
    const std::unique_ptr<ClockTimer> limit = _clock.startTimer(kPullLimit, [finish] { finish(false); });
    async::spawn([](QPointer<WorkspaceState> self, auto finish) -> QCoro::Task<void> {
        bool ok = false;
        try {
            if (self) {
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
    WorkspaceSyncStatus &status = _workspace.workspaceSyncStatus();
    if (ok)
        status.showMailChecksAutomatically();
    else
        status.showMailOffline();
    _pulling = false;
    if (!ok)
        _workspace.mailRefreshScheduler().request();
    _workspace.redraw();
    async::spawn(finishPullWithSync());
}

QCoro::Task<void> PeriodicMailRefresh::finishPullWithSync()
{
    const QPointer<WorkspaceState> self(&_workspace);
    try {
        auto passing = _workspace.automaticSync();
        co_await std::move(passing);
    } catch (const SyncOperationBusy &) {
    }
    if (!self)
        co_return;
    try {
        auto syncing = _workspace.automaticImapSync();
        co_await std::move(syncing);
    } catch (...) {
        if (self)
            _workspace.workspaceSyncStatus().showSyncFailed(std::current_exception());
    }
}

} // namespace veltrano
