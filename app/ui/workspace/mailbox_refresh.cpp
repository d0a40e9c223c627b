#include "ui/workspace/mailbox_refresh.h"

#include "data/drafts/sqlite_draft_repository.h"
#include "data/settings/client_store.h"

#include "core/event_loop_resume.h"
#include "data/cache/mailbox_cache_changed.h"
#include "domain/mail_failure.h"
#include "domain/mailbox_roles.h"
#include "sync/new_mail/stale_new_mail_snapshot.h"
#include "sync/provider_drafts/draft_state.h"
#include "ui/workspace/workspace_state.h"

#include <QPointer>

namespace veltrano {

namespace {

// The folder to list: the current one while it is visible and selectable,
// else the first inbox of the whole list, else the first visible selectable
// folder.
QString chooseFolder(const QList<MailFolder> &fetched, const QString &current)
{
    const QList<MailFolder> visible = visibleMailboxFolders(fetched);
    for (const MailFolder &folder : visible) {
        if (folder.path() == current && folder.selectable())
            return current;
    }
    for (const MailFolder &folder : fetched) {
        if (folder.role() == QStringLiteral("inbox"))
            return folder.path();
    }
    for (const MailFolder &folder : visible) {
        if (folder.selectable())
            return folder.path();
    }
    throw MailFailure(QStringLiteral("No selectable folders were returned."));
}

QCoro::Task<bool> answered(bool value) { co_return value; }

QString accountIdOr(const std::optional<ClientAccount> &account, const QString &fallback)
{
    return account ? account->id() : fallback;
}

} // namespace

MailboxRefresh::MailboxRefresh(WorkspaceState &workspace, ClientStore &store, SqliteDraftRepository &drafts)
    : _workspace(workspace), _store(store), _drafts(drafts)
{
}

QCoro::Task<void> MailboxRefresh::refreshData()
{
    const QPointer<WorkspaceState> self(&_workspace);
    MailboxView &view = _workspace.mailboxView();
    if (view.showsLocalDrafts()) {
        auto loading = loadDrafts();
        co_await std::move(loading);
        co_return;
    }
    if (!_workspace.selectedAccount()) {
        view.setMessages({});
        _workspace.redraw();
        co_return;
    }
    const ClientAccount account = *_workspace.selectedAccount();
    const int counter = _workspace.operationCounter();
    if (view.messages().isEmpty()) {
        auto showing = _workspace.showCachedFolder(account, view.currentFolder(), true);
        co_await std::move(showing);
    }
    const auto sameAccount = [&] {
        return self && self->operationCounter() == counter && self->selectedAccount() &&
               self->selectedAccount()->id() == account.id();
    };
    if (!sameAccount())
        co_return;
    const QString folder = view.currentFolder();
    std::optional<MailboxCacheRefresh> token;
    const auto owns = [&] {
        return sameAccount() && view.currentFolder() == folder && _workspace.isMailboxRefreshCurrent(token);
    };
    auto capturing = _workspace.captureMailboxRefresh(account);
    token = co_await std::move(capturing);
    if (!owns())
        co_return;

    const std::shared_ptr<MailAccess> access = _workspace.gateway();
    auto listing = access->folders(account);
    const QList<MailFolder> fetched = co_await std::move(listing);
    if (!owns())
        co_return;
    for (const MailFolder &candidate : fetched) {
        if (candidate.role() == QStringLiteral("drafts") && candidate.path() == folder) {
            view.setFolders(fetched);
            view.openFolder(QString::fromUtf16(MailboxView::kDraftsView));
            view.setShowingSavedCopies(false);
            _workspace.workspaceReading().closeMessage();
            _workspace.redraw();
            auto loading = loadDrafts();
            co_await std::move(loading);
            co_return;
        }
    }
    const QString chosen = chooseFolder(fetched, folder);
    // What the tracker knew before the listing, so mail that arrives while
    // it runs still counts as new at the next observation.
    std::optional<NewMailSnapshot> snapshot = _workspace.inboxObservation().capture(account, chosen);
    auto paging = access->messages(account, chosen);
    const QList<MailItem> page = co_await std::move(paging);
    if (!owns())
        co_return;
    try {
        if (token) {
            auto saving = _workspace.offlineCopy().saveListing(account, fetched, chosen, page, *token);
            co_await std::move(saving);
        }
        if (!owns())
            co_return;
        // Copies: the observation may outlive this frame.
        const QString accountId = account.id();
        const auto stillShown = [self, counter, accountId, folder] {
            return self && self->operationCounter() == counter && self->selectedAccount() &&
                   self->selectedAccount()->id() == accountId && self->currentFolder() == folder;
        };
        const auto claims = [stillShown, self, token] { return stillShown() && self->isMailboxRefreshCurrent(token); };
        const auto publishes = [stillShown] { return answered(stillShown()); };
        auto observing =
            _workspace.inboxObservation().observe(account, fetched, chosen, page, claims, publishes, std::move(snapshot));
        co_await std::move(observing);
    } catch (const MailboxCacheChanged &) {
        // Another write came first: this result is older than what the
        // offline copy holds now.
        co_return;
    } catch (const StaleNewMailSnapshot &) {
        // Another observation recorded the inbox first; it told the user.
        co_return;
    }
    if (!owns())
        co_return;
    _workspace.rememberFolder(account.id(), chosen);
    view.setFolders(fetched);
    view.setCurrentFolder(chosen);
    view.setMessages(MailboxView::keepLoadedBodies(page, view.messages()));
    view.setReachedOldest(false);
    view.endSelection();
    view.setShowingSavedCopies(false);
    _workspace.workspaceReading().closeMessage();
    _workspace.redraw();
    _workspace.bodyPrefetch().start(account, chosen, view.messages());
}

QCoro::Task<void> MailboxRefresh::changeFolder(QString path)
{
    if (_workspace.busy())
        co_return;
    const QPointer<WorkspaceState> self(&_workspace);
    const bool drafts = path == QStringView(MailboxView::kDraftsView);
    auto choosing = _workspace.run([this, self, path, drafts]() -> QCoro::Task<void> {
        MailboxView &view = _workspace.mailboxView();
        view.openFolder(path);
        view.endSelection();
        view.setSearchText({});
        _workspace.workspaceReading().closeMessage();
        _workspace.redraw();
        if (drafts) {
            auto loading = loadDrafts();
            co_await std::move(loading);
        } else if (!_workspace.selectedAccount()) {
            view.setMessages({});
            _workspace.redraw();
        } else {
            auto showing = _workspace.showCachedFolder(*_workspace.selectedAccount(), path);
            if (co_await std::move(showing)) {
                // The saved rows reach the screen first: remembering the
                // folder waits for the disk.
                const AfterPostedPaints paints; // named: GCC 12 destroys some operand temporaries twice
                co_await paints;
            }
        }
        if (self)
            _workspace.rememberFolder(accountIdOr(_workspace.selectedAccount(), QStringLiteral("demo")), path);
    });
    co_await std::move(choosing);
    if (!self || !_workspace.selectedAccount() || drafts)
        co_return;
    _workspace.workspaceSyncStatus().showCheckingMail();
    _workspace.redraw();
    _workspace.mailRefreshScheduler().request(true);
}

QCoro::Task<void> MailboxRefresh::loadDrafts()
{
    const QPointer<WorkspaceState> self(&_workspace);
    auto listing = _drafts.listDrafts();
    const QList<Draft> all = co_await std::move(listing);
    if (!self)
        co_return;
    const std::optional<ClientAccount> &selected = _workspace.selectedAccount();
    const QString prefix = accountIdOr(selected, QStringLiteral("demo")) + QStringLiteral("--");
    QList<Draft> kept;
    for (const Draft &draft : all) {
        const bool ours = draft.id().startsWith(prefix) ||
                          (selected && draft.mailbox() && *draft.mailbox() == selected->draftMailbox());
        if (!ours)
            continue;
        if (draftCompleted(_store, draft.id()))
            continue;
        kept.append(draft);
    }
    _workspace.mailboxView().setDrafts(kept);
    _workspace.redraw();
}

QCoro::Task<void> MailboxRefresh::loadDraftCountSafely()
{
    const QPointer<WorkspaceState> self(&_workspace);
    try {
        auto loading = loadDrafts();
        co_await std::move(loading);
    } catch (...) {
        if (self && !_workspace.errorBanner()) {
            _workspace.setErrorBanner(QStringLiteral("Drafts could not be opened on this device."));
            _workspace.redraw();
        }
    }
}

} // namespace veltrano
