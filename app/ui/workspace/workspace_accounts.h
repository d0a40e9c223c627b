#pragma once
// The workspace's accounts: the list from the account vault, the selected
// account, loading with the per-account default switches, switching,
// saving and removing accounts, the remembered account and folders, and
// fresh OAuth tokens for the mail access.
//
// Account store states and moves:
//   readable --load() cannot read the vault--> failed (final: no account
//   action and no periodic job runs until the next start)
// Setup flow states and moves:
//   closed --add()--> open (both jobs paused) --setup screen closed,
//   the save done--> closed (both jobs resumed, a mail refresh asked for)
//
// Invariants: every change writes the whole vault list first and only then
// replaces the list, so a later failure leaves the new list in place; the
// mail access browses exactly the accounts of the list; after a removal no
// account is selected, even when others remain.
//
// Liveness: every coroutine checks a QPointer to the workspace after each
// suspension and stops without touching anything once it is gone; an OAuth
// resolution, which may outlive the workspace, works on copies.

#include "domain/client_account.h"
#include "mail/oauth/oauth_account_refresher.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrano {

class ClientStore;
class MailboxRefresh;
class MailboxView;
class SecureStore;
class WorkspaceOfflineCopy;
class WorkspaceReading;
class WorkspaceState;
class WorkspaceSyncStatus;

// One row of the account picker: the account's e-mail address, and whether
// it is the account shown.
struct AccountChoice {
    QString id;
    QString label;
    bool current = false;

    bool operator==(const AccountChoice &) const = default;
};

class WorkspaceAccounts {
public:
    // The account picker sheet: the chosen id, or nothing when it was
    // closed otherwise.
    using AccountPicker = std::function<QCoro::Task<std::optional<QString>>(QList<AccountChoice> choices)>;
    // The account setup screen: the saved account, or nothing when cancelled.
    using AccountSetup = std::function<QCoro::Task<std::optional<ClientAccount>>(std::optional<ClientAccount> existing)>;
    // The token refreshers in priority order; null ones are skipped.
    using Refreshers = QList<std::shared_ptr<OAuthAccountRefresher>>;

    // `workspace` owns this part (its runner, banner, schedulers and mail
    // access); the stores outlive it; the view, the reading, the offline
    // copy, the mailbox refresh and the sync status are its siblings.
    WorkspaceAccounts(WorkspaceState &workspace, ClientStore &store, SecureStore &secureStore, Refreshers refreshers,
                      MailboxView &view, WorkspaceReading &reading, WorkspaceOfflineCopy &offlineCopy,
                      MailboxRefresh &mailboxRefresh, WorkspaceSyncStatus &syncStatus);

    // Clears "hidden-account:<id>": an account saved or imported again is
    // no longer hidden from the background work.
    static void unhide(ClientStore &store, const QString &accountId);

    const QList<ClientAccount> &list() const { return _list; }
    const std::optional<ClientAccount> &selected() const { return _selected; }
    bool storeFailed() const { return _storeFailed; }
    bool setupOpen() const { return _setupOpen; }
    void setSetup(AccountSetup setup) { _setup = std::move(setup); }

    // The list (the vault already holds it); the mail access browses it.
    void setList(QList<ClientAccount> accounts);
    void select(std::optional<ClientAccount> account) { _selected = std::move(account); }
    // The account shown at the next start.
    void rememberAccount(const QString &accountId);
    void rememberFolder(const QString &accountId, const QString &path);
    QString rememberedFolder(const QString &accountId);

    QCoro::Task<void> load();
    QCoro::Task<void> change(QString id);
    QCoro::Task<void> add(std::optional<ClientAccount> existing = std::nullopt);
    // The rows of the account picker, in list order.
    QList<AccountChoice> choices() const;
    // The narrow layout's account picker: nothing while an action runs; a
    // chosen account closes the drawer (`closeDrawer`) and is switched to.
    QCoro::Task<void> openPicker(AccountPicker pick, std::function<void()> closeDrawer);
    // "Remove from device" for the selected account.
    QCoro::Task<void> removeSelected();
    // `account` selected (or none) with `folder` as the current folder, an
    // empty list and nothing else of the previous account left (folders,
    // selection, search, open message); without a redraw.
    void present(std::optional<ClientAccount> account, QString folder);

    // A notification's account: its saved inbox in one redraw (nothing
    // selected, no search, no open message), remembered as the last account
    // and folder. Meant to run inside the workspace's run().
    QCoro::Task<void> showInbox(ClientAccount account);
    QCoro::Task<ClientAccount> resolveOAuth(ClientAccount account, bool forceRefresh = false);

private:
    QCoro::Task<void> switchTo(ClientAccount account);
    QCoro::Task<void> save(ClientAccount account, std::optional<ClientAccount> existing);
    QCoro::Task<void> remove(ClientAccount account);
    void applyDefaults(const QList<ClientAccount> &accounts);

    WorkspaceState &_workspace;
    ClientStore &_store;
    SecureStore &_secureStore;
    Refreshers _refreshers;
    MailboxView &_view;
    WorkspaceReading &_reading;
    WorkspaceOfflineCopy &_offlineCopy;
    MailboxRefresh &_mailboxRefresh;
    WorkspaceSyncStatus &_syncStatus;
    AccountSetup _setup;
    QList<ClientAccount> _list;
    std::optional<ClientAccount> _selected;
    bool _storeFailed = false;
    bool _setupOpen = false;
};

} // namespace veltrano
