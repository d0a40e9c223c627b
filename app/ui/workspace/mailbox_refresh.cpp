#include "ui/workspace/mailbox_refresh.h"

#include "data/drafts/sqlite_draft_repository.h"
#include "data/settings/client_store.h"

#include "core/event_loop_resume.h"
#include "domain/mail_failure.h"
#include "domain/mailbox_roles.h"
#include "sync/provider_drafts/draft_state.h"
#include "ui/workspace/folder_listing.h"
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

QString accountIdOr(const std::optional<ClientAccount> &account, const QString &fallback)
{
    return account ? account->id() : fallback;
}

} // namespace

MailboxRefresh::MailboxRefresh(WorkspaceState &workspace, ClientStore &store, SqliteDraftRepository &drafts,
                               FolderListingPieces listing, MailboxView &view, WorkspaceReading &reading,
                               WorkspaceSyncStatus &syncStatus)
    : _workspace(workspace), _store(store), _drafts(drafts), _listing(listing), _view(view), _reading(reading),
      _syncStatus(syncStatus)
{
}

QCoro::Task<void> MailboxRefresh::refreshData()
{
    if (_view.showsLocalDrafts()) {
        auto loading = loadDrafts();
        co_await std::move(loading);
        co_return;
    }
    if (!_listing.accounts.selected()) {
        _view.setMessages({});
        _workspace.redraw();
        co_return;
    }
    const ClientAccount account = *_listing.accounts.selected();
    WorkspaceClaim claim = claimWorkspace(_workspace, account.id());
    if (_view.messages().isEmpty()) {
        auto showing = _listing.offlineCopy.showFolder(account, _view.currentFolder(), true);
        co_await std::move(showing);
    }
    // The listing is of the folder shown once the saved copy was.
    if (!claim.workspace)
        co_return;
    claim.folder = _view.currentFolder();
    if (!ownsWorkspace(claim))
        co_return;
    auto listing = listFolder(_listing, {
        .account = account,
        .claim = claim,
        .chooseFolder = chooseFolder,
        .observeInbox = false,
        .divert = [this, folder = claim.folder](const QList<MailFolder> &fetched) {
            return openDraftsFolder(fetched, folder);
        },
        .show = [this](const FolderListing &listing) { showListing(listing); },
    });
    co_await std::move(listing);
}

QCoro::Task<bool> MailboxRefresh::openDraftsFolder(QList<MailFolder> fetched, QString folder)
{
    for (const MailFolder &candidate : fetched) {
        if (candidate.role() == QStringLiteral("drafts") && candidate.path() == folder) {
            _view.setFolders(fetched);
            _view.openFolder(QString::fromUtf16(MailboxView::kDraftsView));
            _view.setShowingSavedCopies(false);
            _reading.closeMessage();
            _workspace.redraw();
            auto loading = loadDrafts();
            co_await std::move(loading);
            co_return true;
        }
    }
    co_return false;
}

void MailboxRefresh::showListing(const FolderListing &listing)
{
    _view.setFolders(listing.folders);
    _view.setCurrentFolder(listing.chosen);
    _view.setMessages(MailboxView::keepLoadedBodies(listing.page, _view.messages()));
    _view.setReachedOldest(false);
    _view.endSelection();
    _view.setShowingSavedCopies(false);
    _reading.closeMessage();
}

QCoro::Task<void> MailboxRefresh::changeFolder(QString path)
{
    if (_workspace.busy())
        co_return;
    const QPointer<WorkspaceState> self(&_workspace);
    const bool drafts = path == QStringView(MailboxView::kDraftsView);
    auto choosing = _workspace.run([this, self, path, drafts]() -> QCoro::Task<void> {
        _view.openFolder(path);
        _view.endSelection();
        _view.clearSearch();
        _reading.closeMessage();
        _workspace.redraw();
        if (drafts) {
            auto loading = loadDrafts();
            co_await std::move(loading);
        } else if (!_listing.accounts.selected()) {
            _view.setMessages({});
            _workspace.redraw();
        } else {
            auto showing = _listing.offlineCopy.showFolder(*_listing.accounts.selected(), path);
            if (co_await std::move(showing)) {
                // The saved rows reach the screen first: remembering the
                // folder waits for the disk.
                const AfterPostedPaints paints; // named: GCC 12 destroys some operand temporaries twice
                co_await paints;
            }
        }
        if (self)
            _listing.accounts.rememberFolder(
                accountIdOr(_listing.accounts.selected(), QStringLiteral("demo")), path);
    });
    co_await std::move(choosing);
    if (!self || !_listing.accounts.selected() || drafts)
        co_return;
    _syncStatus.showCheckingMail();
    _workspace.redraw();
    _workspace.mailRefreshScheduler()->request(true);
}

QCoro::Task<void> MailboxRefresh::loadDrafts()
{
    const QPointer<WorkspaceState> self(&_workspace);
    auto listing = _drafts.listDrafts();
    const QList<Draft> all = co_await std::move(listing);
    if (!self)
        co_return;
    const std::optional<ClientAccount> &selected = _listing.accounts.selected();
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
    _view.setDrafts(kept);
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
