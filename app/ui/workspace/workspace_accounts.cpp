/*
 * Keeps the workspace's account list and selected account, and carries them through start-up,
 * switching, saving and removal. Each change writes the whole list to the account vault, then
 * calls setList so the gateway browses the same accounts. It then resets the view and the reading
 * pane, reloads drafts and shows the folder from the offline copy. The last account, the last
 * folders and the per-account switches live in the client store's sync meta under keyed strings.
 * Every coroutine holds a QPointer to the workspace and stops after a suspension that outlived it.
 */
#include "ui/workspace/workspace_accounts.h"

#include "data/cache/mailbox_cache.h"
#include "data/settings/client_store.h"

#include "core/json.h"
#include "data/vaults/account_vault.h"
#include "domain/mail_failure.h"
#include "mail/oauth/background_oauth_resolver.h"
#include "mail/oauth/oauth_failure.h"
#include "ui/workspace/workspace_state.h"

#include <QPointer>

namespace veltrano {

namespace {

// The oauthProvider value of Graph accounts; applyDefaults and save skip the IMAP-only switches
// for them.
const QString kGraph = QStringLiteral("microsoft_graph");
const QString kTrue = QStringLiteral("true");
const QString kLastAccount = QStringLiteral("mail-ui:last-account");
const QString kDraftsUnavailable = QStringLiteral("Drafts could not be opened on this device.");

QString inbox() { return QString::fromUtf16(MailboxView::kInbox); }

// One key per account: an account with id a1 stores its folder under mail-ui:last-folder:a1.
QString lastFolderKey(const QString &accountId) { return QStringLiteral("mail-ui:last-folder:") + accountId; }

// Writes only when the key has no value at all, so a switch the user set to any value is never
// reset to true.
void setIfAbsent(ClientStore &store, const QString &key, const QString &value)
{
    if (!store.syncMeta(key))
        store.setSyncMeta(key, value);
}

// A copy of the list without any account of that id, in the same order. save() then appends, so a
// re-saved account replaces its old entry.
QList<ClientAccount> without(const QList<ClientAccount> &accounts, const QString &id)
{
    QList<ClientAccount> kept;
    for (const ClientAccount &account : accounts) {
        if (account.id() != id)
            kept.append(account);
    }
    return kept;
}

// Access token, refresh token and expiry all equal means the resolver changed nothing, and
// resolveOAuth skips the vault re-read.
bool sameTokens(const ClientAccount &a, const ClientAccount &b)
{
    return a.oauthAccessToken() == b.oauthAccessToken() && a.oauthRefreshToken() == b.oauthRefreshToken() &&
           a.oauthExpiresAtEpochSeconds() == b.oauthExpiresAtEpochSeconds();
}

} // namespace

WorkspaceAccounts::WorkspaceAccounts(WorkspaceState &workspace, ClientStore &store, SecureStore &secureStore,
                                     Refreshers refreshers, MailboxView &view, WorkspaceReading &reading,
                                     WorkspaceOfflineCopy &offlineCopy, MailboxRefresh &mailboxRefresh,
                                     WorkspaceSyncStatus &syncStatus)
    : _workspace(workspace), _store(store), _secureStore(secureStore), _refreshers(std::move(refreshers)),
      _view(view), _reading(reading), _offlineCopy(offlineCopy), _mailboxRefresh(mailboxRefresh),
      _syncStatus(syncStatus)
{
}

void WorkspaceAccounts::unhide(ClientStore &store, const QString &accountId)
{
    store.removeSyncMeta(QStringLiteral("hidden-account:") + accountId);
}

void WorkspaceAccounts::setList(QList<ClientAccount> accounts)
{
    _list = std::move(accounts);
    // Called on every list change, so the gateway never browses accounts that the list no longer
    // holds.
    _workspace.gateway()->configureBrowseAccounts(_list);
}

void WorkspaceAccounts::rememberAccount(const QString &accountId) { _store.setSyncMeta(kLastAccount, accountId); }

void WorkspaceAccounts::rememberFolder(const QString &accountId, const QString &path)
{
    // The drafts view is never stored, so no start ever opens on it.
    if (path == QStringView(MailboxView::kDraftsView))
        return;
    _store.setSyncMeta(lastFolderKey(accountId), path);
}

QString WorkspaceAccounts::rememberedFolder(const QString &accountId)
{
    const QString stored = _store.syncMeta(lastFolderKey(accountId)).value_or(QString());
    // An empty value, the drafts view and that one literal path all fall back to the inbox.
    if (stored.isEmpty() || stored == QStringView(MailboxView::kDraftsView) || stored == QStringLiteral("Veltrano Test"))
        return inbox();
    return stored;
}

void WorkspaceAccounts::present(std::optional<ClientAccount> account, QString folder)
{
    _selected = std::move(account);
    _view.openFolder(std::move(folder));
    // The folder list is emptied so the previous account's folders do not show before the new ones
    // arrive.
    _view.setFolders({});
    _view.endSelection();
    _view.clearSearch();
    _reading.closeMessage();
}

// First-run defaults, then the per-account switches that are still absent.
void WorkspaceAccounts::applyDefaults(const QList<ClientAccount> &accounts)
{
    // This marker gates the block, so these three writes happen once per store, and later user
    // changes to the notification switches stay.
    if (!_store.syncMeta(QStringLiteral("windows-taskbar-unread-v1"))) {
        _store.setSyncMeta(QStringLiteral("mailNotifications"), kTrue);
        _store.setSyncMeta(QStringLiteral("mailNotificationOfferShown"), kTrue);
        _store.setSyncMeta(QStringLiteral("windows-taskbar-unread-v1"), QStringLiteral("ready"));
    }
    for (const ClientAccount &account : accounts) {
        // Accounts without a credential and Graph accounts get no switches; OAuth IMAP accounts
        // get only the drafts switch.
        if (!account.hasMailCredential() || account.oauthProvider() == kGraph)
            continue;
        setIfAbsent(_store, QStringLiteral("provider-drafts:") + account.id(), kTrue);
        if (account.authentication() != MailAuthentication::oauth2)
            setIfAbsent(_store, QStringLiteral("imap-settings-auto:") + account.id(), kTrue);
    }
}

// Only an unreadable account vault stops the account actions and the
// periodic jobs: a failed meta write or drafts read is a drafts problem,
// shown as such, and mail checks go on.
QCoro::Task<void> WorkspaceAccounts::load()
{
    const QPointer<WorkspaceState> self(&_workspace);
    _workspace.setBusy(true);
    _workspace.redraw();

    std::optional<QList<ClientAccount>> stored;
    try {
        // Any failure, a throw from read() included, leaves stored empty, which leads to the
        // failed-vault branch at the end.
        auto reading = AccountVault(_secureStore).read();
        stored = co_await std::move(reading);
    } catch (...) {
    }
    if (!self)
        co_return;

    // Collects client-store failures; unlike _storeFailed, these only add the drafts banner and
    // never stop the periodic jobs.
    bool storeFailed = false;
    if (stored) {
        try {
            applyDefaults(*stored);
        } catch (...) {
            storeFailed = true;
        }
        std::optional<QString> lastAccount;
        std::optional<QString> startupStatus;
        try {
            lastAccount = _store.syncMeta(kLastAccount);
            startupStatus = _store.syncMeta(QStringLiteral("oauth-startup-status"));
        } catch (...) {
            storeFailed = true;
        }
        std::optional<ClientAccount> chosen;
        // Example: when the remembered id no longer exists, nothing matches and the first account
        // is chosen. An empty vault leaves none selected.
        for (const ClientAccount &account : *stored) {
            if (lastAccount && account.id() == *lastAccount) {
                chosen = account;
                break;
            }
        }
        if (!chosen && !stored->isEmpty())
            chosen = stored->first();

        setList(*stored);
        _selected = chosen;
        QString folder;
        try {
            // With no account the inbox is shown; a failing meta read also opens the inbox and
            // only marks the drafts banner.
            folder = chosen ? rememberedFolder(chosen->id()) : inbox();
        } catch (...) {
            folder = inbox();
            storeFailed = true;
        }
        _view.openFolder(folder);
        _view.setFolders({});
        if (startupStatus && !startupStatus->isEmpty()) {
            // The start-up sign-in result is shown once.
            _workspace.setErrorBanner(*startupStatus);
            try {
                // Cleared by writing an empty string, which the check above treats as nothing to
                // show.
                _store.setSyncMeta(QStringLiteral("oauth-startup-status"), QString());
            } catch (...) {
                storeFailed = true;
            }
        }
        _workspace.redraw();

        try {
            auto loading = _mailboxRefresh.loadDrafts();
            co_await std::move(loading);
        } catch (...) {
            storeFailed = true;
        }
        if (!self)
            co_return;
        // A selected account with no credential gets only the setup banner: no offline folder and
        // no checking-mail status.
        if (_selected && !_selected->hasMailCredential()) {
            _workspace.setErrorBanner(QStringLiteral("This shared account needs a password on this device. Open "
                                                     "Account settings to finish setup."));
        } else if (_selected) {
            auto showing = _offlineCopy.showFolder(*_selected, _view.currentFolder(), true);
            co_await std::move(showing);
            if (!self)
                co_return;
            _syncStatus.showCheckingMail();
        }
        // The drafts banner never replaces a banner already set, such as the start-up status or
        // the missing-password text.
        if (storeFailed && !_workspace.errorBanner())
            _workspace.setErrorBanner(kDraftsUnavailable);
    } else {
        // Set only here and cleared nowhere in this class, so the periodic jobs stay off for the
        // rest of this run.
        _storeFailed = true;
        _workspace.setErrorBanner(QStringLiteral("Saved accounts could not be opened. Restart to retry; existing "
                                                 "credentials have not been replaced."));
    }
    _workspace.setBusy(false);
    _workspace.redraw();
    // This tests the member flag, so a readable vault starts the jobs even when drafts or meta
    // writes failed.
    if (!_storeFailed)
        _workspace.startPeriodicJobs();
}

QCoro::Task<void> WorkspaceAccounts::change(QString id)
{
    const QPointer<WorkspaceState> self(&_workspace);
    std::optional<ClientAccount> account;
    // An id not in the list, such as one removed while the picker was open, does nothing.
    for (const ClientAccount &candidate : _list) {
        if (candidate.id() == id) {
            account = candidate;
            break;
        }
    }
    if (!account)
        co_return;
    // An account without a credential opens setup for it instead of switching.
    if (!account->hasMailCredential()) {
        auto editing = add(account);
        co_await std::move(editing);
        co_return;
    }
    auto running = _workspace.run([this, account = *account] { return switchTo(account); });
    co_await std::move(running);
    // Also when run() dropped the switch because another action ran.
    if (!self)
        co_return;
    _syncStatus.showCheckingMail();
    _workspace.redraw();
    _workspace.mailRefreshScheduler()->request(true);
}

QList<AccountChoice> WorkspaceAccounts::choices() const
{
    QList<AccountChoice> rows;
    rows.reserve(_list.size());
    for (const ClientAccount &account : _list)
        rows.append({account.id(), account.email(), _selected && _selected->id() == account.id()});
    return rows;
}

QCoro::Task<void> WorkspaceAccounts::openPicker(AccountPicker pick, std::function<void()> closeDrawer)
{
    // While an action runs the picker never opens; a null picker also returns at once.
    if (_workspace.busy() || !pick)
        co_return;
    const QPointer<WorkspaceState> self(&_workspace);
    auto picking = pick(choices());
    const std::optional<QString> chosen = co_await std::move(picking);
    // A closed picker, or a workspace gone during the wait, ends here and leaves the drawer open.
    if (!chosen || !self)
        co_return;
    // The drawer goes first: the switch redraws what lies under it.
    if (closeDrawer)
        closeDrawer();
    auto changing = change(*chosen);
    co_await std::move(changing);
}

QCoro::Task<void> WorkspaceAccounts::switchTo(ClientAccount account)
{
    const QPointer<WorkspaceState> self(&_workspace);
    // Selected first: when the remembered folder cannot be read, the
    // account is still the selected one.
    _selected = account;
    present(account, rememberedFolder(account.id()));
    _workspace.redraw();
    // Remembered only after the redraw; drafts reload next, then the offline copy fills the new
    // current folder.
    rememberAccount(account.id());
    auto loading = _mailboxRefresh.loadDrafts();
    co_await std::move(loading);
    if (!self)
        co_return;
    auto showing = _offlineCopy.showFolder(account, _view.currentFolder(), true);
    co_await std::move(showing);
}

QCoro::Task<void> WorkspaceAccounts::showInbox(ClientAccount account)
{
    present(account, inbox());
    _workspace.redraw();
    rememberAccount(account.id());
    rememberFolder(account.id(), _view.currentFolder());
    auto showing = _offlineCopy.showFolder(account, _view.currentFolder(), true);
    co_await std::move(showing);
}

QCoro::Task<void> WorkspaceAccounts::add(std::optional<ClientAccount> existing)
{
    // A second add while setup is open returns at once, so the pauses below never stack.
    if (_setupOpen)
        co_return;
    const QPointer<WorkspaceState> self(&_workspace);
    _setupOpen = true;
    // Both schedulers stay paused for the whole setup and save; they resume below with false, and
    // then one refresh is requested.
    _workspace.mailRefreshScheduler()->pause();
    _workspace.synchronisationScheduler()->pause();
    _workspace.redraw();

    std::optional<ClientAccount> saved;
    if (_setup) {
        try {
            auto setup = _setup(existing);
            saved = co_await std::move(setup);
        } catch (...) {
            // The setup screen shows its own failures; nothing came back.
        }
    }
    // A cancelled or failed setup (nothing saved), or a vanished workspace, skips the save.
    if (saved && self) {
        auto running = _workspace.run([this, account = *saved, existing] { return save(account, existing); },
                                      {.coordinate = true, .waitForCoordination = true});
        co_await std::move(running);
    }
    // Once the workspace is gone nothing is reset, not even _setupOpen.
    if (!self)
        co_return;
    _setupOpen = false;
    _workspace.mailRefreshScheduler()->resume(false);
    _workspace.synchronisationScheduler()->resume(false);
    _workspace.mailRefreshScheduler()->request();
    _workspace.redraw();
}

QCoro::Task<void> WorkspaceAccounts::save(ClientAccount account, std::optional<ClientAccount> existing)
{
    const QPointer<WorkspaceState> self(&_workspace);
    // Example: re-saving b in [a, b, c] writes [a, c, b], so the edited account moves to the end.
    QList<ClientAccount> list = without(_list, account.id());
    list.append(account);
    // The vault write comes first; if it throws, the list, the selection and the store are
    // untouched.
    auto writing = AccountVault(_secureStore).write(list);
    co_await std::move(writing);
    if (!self)
        co_return;

    const QString id = account.id();
    const json::Json record = account.toJson();
    const std::optional<json::Json> storedRecord = _store.read(QStringLiteral("account:") + id);
    // Comparing the JSON dumps means saving an unchanged account rewrites no record.
    if (!storedRecord || json::dump(*storedRecord) != json::dump(record))
        _store.save(QStringLiteral("account:") + id, QStringLiteral("account"), record);
    // For non-Graph accounts the drafts switch is set only if absent, but the IMAP auto-settings
    // switch is forced on at every save.
    if (account.oauthProvider() != kGraph) {
        setIfAbsent(_store, QStringLiteral("provider-drafts:") + id, kTrue);
        _store.setSyncMeta(QStringLiteral("imap-settings-auto:") + id, kTrue);
        // Only an edit that changes the password marks the IMAP settings bootstrap as pending; a
        // new account never does.
        if (existing && existing->password() != account.password())
            _store.setSyncMeta(QStringLiteral("imap-settings-bootstrap:") + id,
                               QStringLiteral("pending-password-update"));
    }
    unhide(_store, id);

    setList(list);
    _selected = account;
    // Unlike present(), the search text stays.
    _view.openFolder(inbox());
    _view.setFolders({});
    _view.endSelection();
    _reading.closeMessage();
    _workspace.redraw();
    rememberAccount(id);
    // A saved account always opens on the inbox, whatever folder was remembered for it.
    rememberFolder(id, inbox());
    auto loading = _mailboxRefresh.loadDrafts();
    co_await std::move(loading);
    if (!self)
        co_return;
    auto refreshing = _mailboxRefresh.refreshData();
    co_await std::move(refreshing);
}

QCoro::Task<void> WorkspaceAccounts::removeSelected()
{
    if (!_selected)
        co_return;
    auto running = _workspace.run([this, account = *_selected] { return remove(account); }, {.coordinate = true});
    co_await std::move(running);
}

QCoro::Task<void> WorkspaceAccounts::remove(ClientAccount account)
{
    const QPointer<WorkspaceState> self(&_workspace);
    const QList<ClientAccount> list = without(_list, account.id());
    auto writing = AccountVault(_secureStore).write(list);
    co_await std::move(writing);
    if (!self)
        co_return;
    // The account is hidden by a meta key, and the last account is stored as empty. The next load
    // therefore matches no id and falls back to the first account.
    _store.setSyncMeta(QStringLiteral("hidden-account:") + account.id(), kTrue);
    rememberAccount(QString());
    // The offline copy forgets the account's cached mail before the in-memory list changes.
    auto forgetting =
        _offlineCopy.write([account](MailboxCache &cache) { return cache.forgetAccount(account); });
    co_await std::move(forgetting);
    if (!self)
        co_return;
    // No account is selected afterwards, even when others remain. The
    // loaded messages stay until the refresh below.
    setList(list);
    _selected.reset();
    _view.setCurrentFolder(inbox());
    _view.setFolders({});
    _view.endSelection();
    _view.clearSearch();
    _reading.closeMessage();
    _workspace.redraw();
    auto refreshing = _mailboxRefresh.refreshData();
    co_await std::move(refreshing);
}

QCoro::Task<ClientAccount> WorkspaceAccounts::resolveOAuth(ClientAccount account, bool forceRefresh)
{
    // Accounts that are not OAuth pass through unchanged, with no resolver built.
    if (account.authentication() != MailAuthentication::oauth2)
        co_return account;
    const QPointer<WorkspaceState> self(&_workspace);
    // Copies: the resolution may outlive the workspace.
    const AccountVault vault(_secureStore);
    const BackgroundOAuthResolver resolver(vault, _refreshers);
    std::optional<ClientAccount> resolved;
    try {
        auto resolving = resolver.resolve(account, forceRefresh);
        resolved = co_await std::move(resolving);
    } catch (const OAuthFailure &) {
        const bool google = account.oauthProvider() == QStringLiteral("google");
        throw MailFailure(google ? QStringLiteral("Google mail access needs to be renewed. Open Account settings, "
                                                  "choose Edit account, then Sign in with Google.")
                                 : QStringLiteral("Microsoft mail access needs to be renewed. Open Account "
                                                  "settings, choose Edit account, then Sign in with Microsoft."));
    }
    // Unchanged tokens: the passed account is returned and the vault is not read.
    if (sameTokens(*resolved, account))
        co_return account;

    // Changed tokens: the result is taken from a fresh vault read, so it is what the vault now
    // holds.
    auto reading = vault.read();
    const QList<ClientAccount> list = co_await std::move(reading);
    std::optional<ClientAccount> current;
    for (const ClientAccount &candidate : list) {
        if (candidate.id() == account.id()) {
            current = candidate;
            break;
        }
    }
    // An account removed in the meantime fails the mail access with a disconnected message.
    if (!current)
        throw MailFailure(QStringLiteral("This mail account is no longer connected."));
    // With the workspace gone the fresh account is still returned; only the list and selection
    // updates are skipped.
    if (self) {
        setList(list);
        if (_selected && _selected->id() == current->id())
            _selected = current;
        _workspace.redraw();
    }
    co_return *current;
}

} // namespace veltrano
