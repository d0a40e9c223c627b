/*
 * Opens the workspace's modal screens (composer, settings, signature sync, account backup,
 * conflict review) and restores the workspace afterwards. windowDoors hands the window one
 * callback for each screen that was supplied, and each callback spawns a coroutine through a
 * QPointer to this object. Most flows set the modal-flow flag, then pause or suspend the
 * schedulers they affect and await the screen. Afterwards they clear the flag and resume,
 * returning early without cleanup when the workspace is gone. A compose or an import is followed
 * by reloading drafts, showing the inbox and asking for a mail refresh.
 */
#include "ui/workspace/workspace_doors.h"

#include "core/async/spawn.h"
#include "data/settings/client_store.h"
#include "ui/theme/workspace_appearance.h"

#include <QPointer>

namespace veltrano {

namespace {

// The first selectable folder whose role is inbox; without one, the fixed inbox path.
QString inboxOf(const QList<MailFolder> &folders)
{
    for (const MailFolder &folder : folders) {
        if (folder.role() == QStringLiteral("inbox") && folder.selectable())
            return folder.path();
    }
    return QString::fromUtf16(WorkspaceState::kInbox);
}

// The account to show after an import: the one selected before (by id, else
// by address ignoring case), else the first of the list.
std::optional<ClientAccount> accountAfterImport(const QList<ClientAccount> &accounts,
                                                const std::optional<ClientAccount> &before)
{
    // Example: the selected id is gone after the import, but an imported account with another id
    // has the same address in other letter case; that account is kept.
    if (accounts.isEmpty())
        return std::nullopt;
    if (before) {
        for (const ClientAccount &account : accounts) {
            if (account.id() == before->id())
                return account;
        }
        for (const ClientAccount &account : accounts) {
            if (account.email().compare(before->email(), Qt::CaseInsensitive) == 0)
                return account;
        }
    }
    return accounts.first();
}

} // namespace

// Parented to the state, so Qt destroys it with the state.
WorkspaceDoors::WorkspaceDoors(WorkspaceState &state, WorkspaceScreens screens)
    : QObject(&state), _state(state), _screens(std::move(screens))
{
}

ui::WindowDoors WorkspaceDoors::windowDoors()
{
    ui::WindowDoors doors;
    // Each door captures this QPointer, so a door called after this object is destroyed does
    // nothing.
    const QPointer<WorkspaceDoors> self(this);
    if (_screens.composer) {
        doors.compose = [self](ui::ComposeRequest request) {
            if (self)
                async::spawn(self->compose(std::move(request)));
        };
    }
    if (_screens.settings) {
        doors.settings = [self] {
            if (self)
                async::spawn(self->settings());
        };
    }
    // A door is offered only when every screen its flow needs is set; the flow checks the same
    // again when it runs.
    if (_screens.readMailboxKey && _screens.mailboxKeyScreen && _screens.mailboxSettings) {
        doors.signatureSync = [self] {
            if (self)
                async::spawn(self->openSignatureSync());
        };
    }
    if (_screens.accountBackup) {
        doors.accountBackup = [self] {
            if (self)
                async::spawn(self->openAccountBackup());
        };
    }
    if (_screens.providerConflicts && _screens.conflictReview) {
        doors.reviewProviderConflicts = [self] {
            if (self)
                async::spawn(self->reviewProviderConflicts());
        };
    }
    return doors;
}

void WorkspaceDoors::notice(const QString &text) const
{
    if (_screens.notice)
        _screens.notice(text);
}

QCoro::Task<void> WorkspaceDoors::compose(ui::ComposeRequest request)
{
    const QPointer<WorkspaceState> state(&_state);
    const std::optional<ClientAccount> account = _state.workspaceAccounts().selected();
    // Without a selected account, compose opens account setup instead of the composer.
    if (!account) {
        auto adding = _state.workspaceAccounts().add();
        co_await std::move(adding);
        co_return;
    }
    if (!_screens.composer)
        co_return;
    const auto composer = _screens.composer;
    const std::shared_ptr<AutomaticSync> refresh = _state.mailRefreshScheduler();
    auto showing = composer(*account, std::move(request));
    const std::optional<composer::ComposerResult> result = co_await std::move(showing);
    if (!state)
        co_return;
    // A cancelled composer, or an account removed meanwhile, only reloads drafts, and only when
    // the local drafts view is shown. A result switches to the inbox and shows its message.
    if (!result || !_state.workspaceAccounts().selected()) {
        if (_state.mailboxView().showsLocalDrafts()) {
            auto loading = _state.mailboxRefresh().loadDrafts();
            co_await std::move(loading);
        }
    } else {
        auto loading = _state.mailboxRefresh().loadDrafts();
        co_await std::move(loading);
        if (!state)
            co_return;
        if (const std::optional<ClientAccount> selected = _state.workspaceAccounts().selected()) {
            auto switching = switchToInbox(*selected);
            co_await std::move(switching);
        }
        // The notice appears only if the workspace survived the inbox switch.
        if (state && result->message)
            notice(*result->message);
    }
    if (!state)
        co_return;
    // A refresh that started before the composer closed drops its result.
    _state.supersedeRefreshes();
    refresh->request();
}

QCoro::Task<void> WorkspaceDoors::switchToInbox(const ClientAccount &account)
{
    const QPointer<WorkspaceState> state(&_state);
    const std::shared_ptr<AutomaticSync> refresh = _state.mailRefreshScheduler();
    // The inbox is looked up among the folders shown now, before anything is reset.
    const QString inbox = inboxOf(_state.mailboxView().folders());
    MailboxView &view = _state.mailboxView();
    view.openFolder(inbox);
    view.showAllMessages();
    _state.workspaceReading().closeMessage();
    _state.redraw();
    _state.workspaceAccounts().rememberFolder(account.id(), inbox);
    auto showing = _state.offlineCopy().showFolder(account, inbox, true);
    co_await std::move(showing);
    if (state) {
        _state.workspaceSyncStatus().showCheckingMail();
        _state.redraw();
    }
    // Requested even when the workspace is gone, through the scheduler pointer taken at the start.
    refresh->request(true);
}

QCoro::Task<void> WorkspaceDoors::settings()
{
    if (!_screens.settings)
        co_return;
    const QPointer<WorkspaceState> state(&_state);
    const std::optional<ClientAccount> account = _state.workspaceAccounts().selected();
    const std::shared_ptr<AutomaticSync> refresh = _state.mailRefreshScheduler();
    const std::shared_ptr<AutomaticSync> sync = _state.synchronisationScheduler();
    // Settings pauses both schedulers, while the signature and conflict flows suspend only
    // synchronisation and wait for that.
    _state.setModalFlowOpen(true);
    refresh->pause();
    sync->pause();
    const auto show = _screens.settings;
    // With no account, placeholder constants fill the id and the name.
    SettingsOpening opening{
        .accountId = account ? account->id() : QString::fromUtf16(kNoAccountId),
        .accountName = account ? account->name() : QString::fromUtf16(kNoAccountName),
        .suggestedThemeId = workspaceSuggestedThemeId(account ? &*account : nullptr),
    };
    std::optional<bool> saved;
    try {
        auto showing = show(std::move(opening));
        saved = co_await std::move(showing);
    } catch (...) {
        // The dialog shows its own failures.
    }
    // When the workspace is gone, the modal flag and the paused schedulers are left as they are.
    if (!state)
        co_return;
    _state.setModalFlowOpen(false);
    // Only a saved dialog redraws; the schedulers resume either way.
    if (saved == true)
        _state.redraw();
    refresh->resume();
    sync->resume();
}

QCoro::Task<void> WorkspaceDoors::openSignatureSync()
{
    const std::optional<ClientAccount> account = _state.workspaceAccounts().selected();
    // Nothing opens while another modal flow runs or when any of the three screens is missing.
    if (!account || _state.modalFlowOpen() || !_screens.readMailboxKey || !_screens.mailboxKeyScreen ||
        !_screens.mailboxSettings)
        co_return;
    const QPointer<WorkspaceState> state(&_state);
    // From here on a local copy of the screens is used, so a later change to _screens does not
    // affect this flow.
    const WorkspaceScreens screens = _screens;
    const std::shared_ptr<AutomaticSync> sync = _state.synchronisationScheduler();
    _state.setModalFlowOpen(true);
    auto suspending = sync->suspend();
    co_await std::move(suspending);
    std::optional<QString> failure;
    try {
        auto reading = screens.readMailboxKey(*account);
        std::optional<QString> key = co_await std::move(reading);
        // With no key, the key screen runs once and the key is read again. Still no key means the
        // settings hub is skipped without a notice.
        if (!key) {
            if (!state)
                co_return;
            auto keyScreen = screens.mailboxKeyScreen(*account);
            co_await std::move(keyScreen);
            auto again = screens.readMailboxKey(*account);
            key = co_await std::move(again);
        }
        if (key && state) {
            auto hub = screens.mailboxSettings(*account, *key);
            co_await std::move(hub);
        }
    } catch (const StateError &e) {
        failure = e.message();
    } catch (...) {
        failure = QStringLiteral("Could not open mailbox settings sync. Check the shared key.");
    }
    if (!state)
        co_return;
    if (failure)
        notice(*failure);
    _state.setModalFlowOpen(false);
    sync->resume();
}

QCoro::Task<void> WorkspaceDoors::openAccountBackup()
{
    // Also blocked while account setup is open.
    if (_state.modalFlowOpen() || _state.workspaceAccounts().setupOpen() || !_screens.accountBackup)
        co_return;
    const QPointer<WorkspaceState> state(&_state);
    const QPointer<WorkspaceDoors> self(this);
    const std::shared_ptr<AutomaticSync> refresh = _state.mailRefreshScheduler();
    const std::shared_ptr<AutomaticSync> sync = _state.synchronisationScheduler();
    const auto show = _screens.accountBackup;
    // Shared flag: the import callback sets it while the screen is open, and the code after the
    // screen reads it.
    auto imported = std::make_shared<bool>(false);
    _state.setModalFlowOpen(true);
    refresh->pause();
    sync->pause();
    try {
        // The callback holds a QPointer, so an import reported after this object is gone is
        // dropped.
        WorkspaceScreens::OnImported onImported = [self, imported](QList<ClientAccount> accounts) -> QCoro::Task<void> {
            if (self) {
                auto applying = self->onImported(std::move(accounts), imported);
                co_await std::move(applying);
            }
        };
        auto showing = show(_state.workspaceAccounts().list(), std::move(onImported));
        co_await std::move(showing);
    } catch (...) {
        // The backup screen shows its own failures.
    }
    // After an import, drafts reload and the selected account's inbox is shown before the
    // schedulers resume.
    if (state && *imported) {
        auto loading = _state.mailboxRefresh().loadDrafts();
        co_await std::move(loading);
        if (state && _state.workspaceAccounts().selected()) {
            auto showing = _state.offlineCopy().showFolder(*_state.workspaceAccounts().selected(),
                                                           QString::fromUtf16(WorkspaceState::kInbox), true);
            co_await std::move(showing);
        }
    }
    if (!state)
        co_return;
    _state.setModalFlowOpen(false);
    refresh->resume(false);
    sync->resume(false);
    if (*imported)
        refresh->request(true);
}

QCoro::Task<void> WorkspaceDoors::onImported(QList<ClientAccount> accounts, std::shared_ptr<bool> imported)
{
    // The choice is made against the selection before the list is replaced.
    const std::optional<ClientAccount> chosen = accountAfterImport(accounts, _state.workspaceAccounts().selected());
    // Every listed account is in the vault now, so one removed from this
    // device earlier and imported again is no longer hidden.
    for (const ClientAccount &account : accounts)
        WorkspaceAccounts::unhide(_state.settingsStore(), account.id());
    WorkspaceAccounts &known = _state.workspaceAccounts();
    known.setList(std::move(accounts));
    known.present(chosen, QString::fromUtf16(WorkspaceState::kInbox));
    _state.redraw();
    *imported = true;
    // An empty import remembers nothing but still sets the imported flag, so the refresh request
    // still follows.
    if (chosen) {
        known.rememberAccount(chosen->id());
        known.rememberFolder(chosen->id(), QString::fromUtf16(WorkspaceState::kInbox));
    }
    co_return;
}

QCoro::Task<void> WorkspaceDoors::reviewProviderConflicts()
{
    const std::optional<ClientAccount> account = _state.workspaceAccounts().selected();
    if (!account || _state.modalFlowOpen() || !_screens.providerConflicts || !_screens.conflictReview)
        co_return;
    // When no draft conflicts, nothing opens and the modal flag stays unset.
    const QSet<QString> draftIds = _screens.providerConflicts(account->id());
    if (draftIds.isEmpty())
        co_return;
    const QPointer<WorkspaceState> state(&_state);
    const auto review = _screens.conflictReview;
    const std::shared_ptr<AutomaticSync> sync = _state.synchronisationScheduler();
    _state.setModalFlowOpen(true);
    try {
        // The suspend sits inside the try, so a failing suspend still ends the flow and clears the
        // modal flag below.
        auto suspending = sync->suspend();
        co_await std::move(suspending);
        if (state) {
            auto reviewing = review(*account, draftIds);
            co_await std::move(reviewing);
        }
    } catch (...) {
        // The review shows its own failures.
    }
    if (!state)
        co_return;
    _state.setModalFlowOpen(false);
    sync->resume();
}

} // namespace veltrano
