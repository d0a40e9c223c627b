// The account side of the workspace: loading with the per-account default
// switches, switching, saving and removing accounts, the remembered account
// and folders, and fresh OAuth tokens for the mail access.
//
// Every change writes the whole vault list first and only then replaces
// _accounts, so a later failure leaves the new list in place.

#include "ui/workspace/workspace_state.h"

#include "data/cache/mailbox_cache.h"
#include "data/drafts/sqlite_draft_repository.h"
#include "data/settings/client_store.h"

#include "core/json.h"
#include "data/vaults/account_vault.h"
#include "domain/mail_failure.h"
#include "mail/oauth/background_oauth_resolver.h"
#include "mail/oauth/oauth_failure.h"

#include <QPointer>

namespace veltrano {

namespace {

const QString kGraph = QStringLiteral("microsoft_graph");
const QString kTrue = QStringLiteral("true");
const QString kLastAccount = QStringLiteral("mail-ui:last-account");
const QString kCheckingMail = QStringLiteral("Checking mail\u2026");
const QString kDraftsUnavailable = QStringLiteral("Drafts could not be opened on this device.");

QString lastFolderKey(const QString &accountId) { return QStringLiteral("mail-ui:last-folder:") + accountId; }

void setIfAbsent(ClientStore &store, const QString &key, const QString &value)
{
    if (!store.syncMeta(key))
        store.setSyncMeta(key, value);
}

QList<ClientAccount> without(const QList<ClientAccount> &accounts, const QString &id)
{
    QList<ClientAccount> kept;
    for (const ClientAccount &account : accounts) {
        if (account.id() != id)
            kept.append(account);
    }
    return kept;
}

bool sameTokens(const ClientAccount &a, const ClientAccount &b)
{
    return a.oauthAccessToken() == b.oauthAccessToken() && a.oauthRefreshToken() == b.oauthRefreshToken() &&
           a.oauthExpiresAtEpochSeconds() == b.oauthExpiresAtEpochSeconds();
}

} // namespace

void WorkspaceState::unhideAccount(ClientStore &store, const QString &accountId)
{
    store.removeSyncMeta(QStringLiteral("hidden-account:") + accountId);
}

void WorkspaceState::rememberFolder(const QString &accountId, const QString &path)
{
    if (path == QStringView(kDraftsView))
        return;
    _in.store.setSyncMeta(lastFolderKey(accountId), path);
}

QString WorkspaceState::rememberedFolder(const QString &accountId)
{
    const QString stored = _in.store.syncMeta(lastFolderKey(accountId)).value_or(QString());
    if (stored.isEmpty() || stored == QStringView(kDraftsView) || stored == QStringLiteral("Veltrano Test"))
        return QString::fromUtf16(kInbox);
    return stored;
}

// First-run defaults, then the per-account switches that are still absent.
void WorkspaceState::applyAccountDefaults(const QList<ClientAccount> &accounts)
{
    ClientStore &store = _in.store;
    if (!store.syncMeta(QStringLiteral("windows-taskbar-unread-v1"))) {
        store.setSyncMeta(QStringLiteral("mailNotifications"), kTrue);
        store.setSyncMeta(QStringLiteral("mailNotificationOfferShown"), kTrue);
        store.setSyncMeta(QStringLiteral("windows-taskbar-unread-v1"), QStringLiteral("ready"));
    }
    for (const ClientAccount &account : accounts) {
        if (!account.hasMailCredential() || account.oauthProvider() == kGraph)
            continue;
        setIfAbsent(store, QStringLiteral("provider-drafts:") + account.id(), kTrue);
        if (account.authentication() != MailAuthentication::oauth2)
            setIfAbsent(store, QStringLiteral("imap-settings-auto:") + account.id(), kTrue);
    }
}

// Only an unreadable account vault stops the account actions and the
// periodic jobs: a failed meta write or drafts read is a drafts problem,
// shown as such, and mail checks go on.
QCoro::Task<void> WorkspaceState::loadAccounts()
{
    const QPointer<WorkspaceState> self(this);
    _busy = true;
    Q_EMIT changed();

    std::optional<QList<ClientAccount>> stored;
    try {
        auto reading = AccountVault(_in.secureStore).read();
        stored = co_await std::move(reading);
    } catch (...) {
    }
    if (!self)
        co_return;

    bool storeFailed = false;
    if (stored) {
        try {
            applyAccountDefaults(*stored);
        } catch (...) {
            storeFailed = true;
        }
        std::optional<QString> lastAccount;
        std::optional<QString> startupStatus;
        try {
            lastAccount = _in.store.syncMeta(kLastAccount);
            startupStatus = _in.store.syncMeta(QStringLiteral("oauth-startup-status"));
        } catch (...) {
            storeFailed = true;
        }
        std::optional<ClientAccount> chosen;
        for (const ClientAccount &account : *stored) {
            if (lastAccount && account.id() == *lastAccount) {
                chosen = account;
                break;
            }
        }
        if (!chosen && !stored->isEmpty())
            chosen = stored->first();

        setAccounts(*stored);
        _selectedAccount = chosen;
        try {
            _currentFolder = chosen ? rememberedFolder(chosen->id()) : QString::fromUtf16(kInbox);
        } catch (...) {
            _currentFolder = QString::fromUtf16(kInbox);
            storeFailed = true;
        }
        setMessages({});
        _reachedOldest = false;
        _folders.clear();
        if (startupStatus && !startupStatus->isEmpty()) {
            // The start-up sign-in result is shown once.
            _errorBanner = *startupStatus;
            try {
                _in.store.setSyncMeta(QStringLiteral("oauth-startup-status"), QString());
            } catch (...) {
                storeFailed = true;
            }
        }
        Q_EMIT changed();

        try {
            auto loading = loadDrafts();
            co_await std::move(loading);
        } catch (...) {
            storeFailed = true;
        }
        if (!self)
            co_return;
        if (_selectedAccount && !_selectedAccount->hasMailCredential()) {
            _errorBanner = QStringLiteral("This shared account needs a password on this device. Open Account "
                                          "settings to finish setup.");
        } else if (_selectedAccount) {
            auto showing = showCachedFolder(*_selectedAccount, _currentFolder, true);
            co_await std::move(showing);
            if (!self)
                co_return;
            _mailStatus = kCheckingMail;
        }
        if (storeFailed && !_errorBanner)
            _errorBanner = kDraftsUnavailable;
    } else {
        _accountStoreFailed = true;
        _errorBanner = QStringLiteral("Saved accounts could not be opened. Restart to retry; existing credentials "
                                      "have not been replaced.");
    }
    _busy = false;
    Q_EMIT changed();
    if (!_accountStoreFailed)
        startPeriodicJobs();
}

QCoro::Task<void> WorkspaceState::changeAccount(QString id)
{
    const QPointer<WorkspaceState> self(this);
    std::optional<ClientAccount> account;
    for (const ClientAccount &candidate : _accounts) {
        if (candidate.id() == id) {
            account = candidate;
            break;
        }
    }
    if (!account)
        co_return;
    if (!account->hasMailCredential()) {
        auto editing = addAccount(account);
        co_await std::move(editing);
        co_return;
    }
    auto running = run([this, account = *account] { return switchAccount(account); });
    co_await std::move(running);
    // Also when run() dropped the switch because another action ran.
    if (!self)
        co_return;
    _mailStatus = kCheckingMail;
    Q_EMIT changed();
    _mailRefreshScheduler->request(true);
}

QCoro::Task<void> WorkspaceState::switchAccount(ClientAccount account)
{
    const QPointer<WorkspaceState> self(this);
    _selectedAccount = account;
    _currentFolder = rememberedFolder(account.id());
    endSelection();
    _openedMessage.reset();
    setMessages({});
    _reachedOldest = false;
    _folders.clear();
    _searchText.clear();
    Q_EMIT changed();
    _in.store.setSyncMeta(kLastAccount, account.id());
    auto loading = loadDrafts();
    co_await std::move(loading);
    if (!self)
        co_return;
    auto showing = showCachedFolder(account, _currentFolder, true);
    co_await std::move(showing);
}

QCoro::Task<void> WorkspaceState::showAccountInbox(ClientAccount account)
{
    _selectedAccount = account;
    _currentFolder = QString::fromUtf16(kInbox);
    _folders.clear();
    setMessages({});
    _reachedOldest = false;
    _openedMessage.reset();
    endSelection();
    _searchText.clear();
    Q_EMIT changed();
    _in.store.setSyncMeta(kLastAccount, account.id());
    rememberFolder(account.id(), _currentFolder);
    auto showing = showCachedFolder(account, _currentFolder, true);
    co_await std::move(showing);
}

QCoro::Task<void> WorkspaceState::addAccount(std::optional<ClientAccount> existing)
{
    if (_accountFlowOpen)
        co_return;
    const QPointer<WorkspaceState> self(this);
    _accountFlowOpen = true;
    _mailRefreshScheduler->pause();
    _syncScheduler->pause();
    Q_EMIT changed();

    std::optional<ClientAccount> saved;
    if (_accountSetup) {
        try {
            auto setup = _accountSetup(existing);
            saved = co_await std::move(setup);
        } catch (...) {
            // The setup screen shows its own failures; nothing came back.
        }
    }
    if (saved && self) {
        auto running = run([this, account = *saved, existing] { return saveAccount(account, existing); },
                           {.coordinate = true, .waitForCoordination = true});
        co_await std::move(running);
    }
    if (!self)
        co_return;
    _accountFlowOpen = false;
    _mailRefreshScheduler->resume(false);
    _syncScheduler->resume(false);
    _mailRefreshScheduler->request();
    Q_EMIT changed();
}

QCoro::Task<void> WorkspaceState::saveAccount(ClientAccount account, std::optional<ClientAccount> existing)
{
    const QPointer<WorkspaceState> self(this);
    QList<ClientAccount> list = without(_accounts, account.id());
    list.append(account);
    auto writing = AccountVault(_in.secureStore).write(list);
    co_await std::move(writing);
    if (!self)
        co_return;

    ClientStore &store = _in.store;
    const QString id = account.id();
    const json::Json record = account.toJson();
    const std::optional<json::Json> storedRecord = store.read(QStringLiteral("account:") + id);
    if (!storedRecord || json::dump(*storedRecord) != json::dump(record))
        store.save(QStringLiteral("account:") + id, QStringLiteral("account"), record);
    if (account.oauthProvider() != kGraph) {
        setIfAbsent(store, QStringLiteral("provider-drafts:") + id, kTrue);
        store.setSyncMeta(QStringLiteral("imap-settings-auto:") + id, kTrue);
        if (existing && existing->password() != account.password())
            store.setSyncMeta(QStringLiteral("imap-settings-bootstrap:") + id,
                              QStringLiteral("pending-password-update"));
    }
    unhideAccount(store, id);

    setAccounts(list);
    _selectedAccount = account;
    _folders.clear();
    setMessages({});
    _reachedOldest = false;
    endSelection();
    _openedMessage.reset();
    _currentFolder = QString::fromUtf16(kInbox);
    Q_EMIT changed();
    store.setSyncMeta(kLastAccount, id);
    rememberFolder(id, QString::fromUtf16(kInbox));
    auto loading = loadDrafts();
    co_await std::move(loading);
    if (!self)
        co_return;
    auto refreshing = refreshData();
    co_await std::move(refreshing);
}

QCoro::Task<void> WorkspaceState::removeSelectedAccount()
{
    if (!_selectedAccount)
        co_return;
    auto running = run([this, account = *_selectedAccount] { return removeAccount(account); }, {.coordinate = true});
    co_await std::move(running);
}

QCoro::Task<void> WorkspaceState::removeAccount(ClientAccount account)
{
    const QPointer<WorkspaceState> self(this);
    const QList<ClientAccount> list = without(_accounts, account.id());
    auto writing = AccountVault(_in.secureStore).write(list);
    co_await std::move(writing);
    if (!self)
        co_return;
    _in.store.setSyncMeta(QStringLiteral("hidden-account:") + account.id(), kTrue);
    _in.store.setSyncMeta(kLastAccount, QString());
    auto forgetting = cacheWrite([account](MailboxCache &cache) { return cache.forgetAccount(account); });
    co_await std::move(forgetting);
    if (!self)
        co_return;
    // No account is selected afterwards, even when others remain.
    setAccounts(list);
    _selectedAccount.reset();
    _currentFolder = QString::fromUtf16(kInbox);
    _folders.clear();
    endSelection();
    _openedMessage.reset();
    _searchText.clear();
    Q_EMIT changed();
    auto refreshing = refreshData();
    co_await std::move(refreshing);
}

QCoro::Task<ClientAccount> WorkspaceState::resolveOAuthAccount(ClientAccount account, bool forceRefresh)
{
    if (account.authentication() != MailAuthentication::oauth2)
        co_return account;
    const QPointer<WorkspaceState> self(this);
    // Copies: the resolution may outlive the workspace.
    const AccountVault vault(_in.secureStore);
    const BackgroundOAuthResolver resolver(
        vault, {_in.microsoftRefresher, _in.graphRefresher, _in.googleRefresher});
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
    if (sameTokens(*resolved, account))
        co_return account;

    auto reading = vault.read();
    const QList<ClientAccount> list = co_await std::move(reading);
    std::optional<ClientAccount> current;
    for (const ClientAccount &candidate : list) {
        if (candidate.id() == account.id()) {
            current = candidate;
            break;
        }
    }
    if (!current)
        throw MailFailure(QStringLiteral("This mail account is no longer connected."));
    if (self) {
        setAccounts(list);
        if (_selectedAccount && _selectedAccount->id() == current->id())
            _selectedAccount = current;
        Q_EMIT changed();
    }
    co_return *current;
}

} // namespace veltrano
