/*
 * Builds the main window's content: it creates the WorkspaceState from the inputs and starts it,
 * wraps it in a MailWindowState and a MailWindow, and wires the window's doors (folder and draft
 * actions, accounts, about, online search) to coroutines of this class. screens() keeps every
 * screen the caller supplied and fills the empty ones with the workspace's own composer, settings,
 * backup, mailbox key, mailbox hub and conflict review pages, most of them only when the mail
 * access is the real gateway. Callbacks that may run after the widget is gone capture a QPointer
 * to it and return early once it is null. The destructor removes the routes, the window and the
 * window state before it ends the state. An event filter on the top-level window holds back its
 * close while any composer is shown.
 */
#include "ui/mail_workspace.h"

#include "mail/access/gateway_message_access.h"
#include "mail/access/unavailable_message_access.h"
#include "core/async/spawn.h"
#include "diagnostics/diagnostic_log.h"
#include "mail/oauth/google_desktop_oauth_sign_in.h"
#include "ui/about/about_screen.h"
#include "ui/search/gateway_mail_searcher.h"
#include "ui/search/mail_search_screen.h"
#include "ui/storage/storage_screen.h"
#include "ui/setup/show_account_setup.h"
#include "ui/composer/gateway_composer_mail.h"
#include "ui/backup/account_backup_screen.h"
#include "ui/composer/show_composer.h"
#include "ui/mailbox_settings/hub_screen.h"
#include "ui/mailbox_settings/key_screen.h"
#include "sync/settings_sync/settings_sync_coordinator.h"
#include "ui/composer/vault_draft_file_downloads.h"
#include "ui/provider_drafts/provider_draft_conflicts_screen.h"
#include "ui/outside_text.h"
#include "ui/qt_confirm_dialogs.h"
#include "ui/workspace/gateway_sync_passes.h"
#include "ui/window/folder_name_dialog.h"
#include "ui/window/move_folder_dialog.h"

#include <QCloseEvent>
#include <QCoroSignal>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace veltrano {

namespace {

// Without the host's opener no link leaves the program.
class RefusingUrlOpener : public UrlOpener {
public:
    // Returning false reports that the link was not opened.
    bool open(const QString &) override { return false; }
};

// The factory's access; else the gateway's when the workspace's mail
// access is the gateway; else one that says mail access is unavailable.
std::shared_ptr<MessageAccess> messageAccessOf(const MessageAccessFactory &factory, WorkspaceState &state)
{
    // A supplied factory wins, even when the state's mail access is a gateway.
    if (factory)
        return factory();
    // dynamic_pointer_cast yields null unless the state's access really is a GatewayMailAccess, so
    // any other kind of access falls through to the unavailable one.
    if (auto gateway = std::dynamic_pointer_cast<GatewayMailAccess>(state.gateway()))
        return std::make_shared<GatewayMessageAccess>(std::move(gateway));
    return std::make_shared<UnavailableMessageAccess>();
}

} // namespace

// The order of steps matters. The state must exist and be started before messageAccessOf,
// screens() and gatewayAccess() read its gateway. The confirm dialogs and the launcher must exist
// before the window state and the window that hold references to them.
MailWorkspace::MailWorkspace(MailWorkspaceInputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs))
{
    // syncPasses gets a function rather than the access itself, so it asks for the gateway on each
    // call. Through the QPointer it gets nullptr once the workspace is destroyed.
    _state = std::make_unique<WorkspaceState>(WorkspaceInputs{
        .store = _inputs.localData.settings(),
        .drafts = _inputs.localData.drafts(),
        .cache = _inputs.mail.cache,
        .cacheUnavailable = _inputs.mail.cacheUnavailable,
        .secureStore = *_inputs.secureStore,
        .unreadIndicator = _inputs.unreadIndicator,
        .microsoftRefresher = _inputs.mail.microsoftRefresher,
        .graphRefresher = _inputs.mail.graphRefresher,
        .googleRefresher = _inputs.mail.googleRefresher,
        .googleSignIn = _inputs.mail.googleSignIn,
        .mailAccess = _inputs.mailAccess,
        .clock = *_inputs.clock,
        .syncPasses = gatewaySyncPasses(_inputs.localData.settings(), _inputs.localData.drafts(),
                                        [self = QPointer<MailWorkspace>(this)]() -> std::shared_ptr<GatewayMailAccess> {
                                            return self ? self->gatewayAccess() : nullptr;
                                        },
                                        _inputs.imapKeyVault),
    });
    _state->start();
    // qobject_cast gives null when the process runs a plain QCoreApplication; then lifecycle
    // changes are never forwarded to the state.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // With the state as the connection's context, Qt drops the connection when the state is
        // destroyed, so the lambda's raw state pointer is never called after that.
        connect(application, &QGuiApplication::applicationStateChanged, _state.get(),
                [state = _state.get()](Qt::ApplicationState s) { state->lifecycleChanged(appLifecycleStateOf(s)); });
    }
    setObjectName(QStringLiteral("mailWorkspace"));
    // Exactly one of the two dialog sources is set after this point. _compose, _storageDoor and
    // _openAbout repeat the same fallback expression and rely on that.
    if (!_inputs.confirms)
        _ownConfirms = std::make_unique<QtConfirmDialogs>();
    _windowConfirms = std::make_unique<ConfirmDialogsOver>(_inputs.confirms ? *_inputs.confirms : *_ownConfirms, this);
    // With no opener supplied, the launcher gets the refusing opener, so links open nowhere.
    if (!_inputs.urlOpener)
        _ownOpener = std::make_unique<RefusingUrlOpener>();
    _launcher = std::make_unique<content::WebLinkLauncher>(_inputs.urlOpener ? *_inputs.urlOpener : *_ownOpener);
    // chooseFolder and askFolderName pass self.data() as the dialog parent; it becomes null once
    // the workspace is gone.
    _windowState = std::make_unique<MailWindowState>(MailWindowState::Inputs{
        .workspace = *_state,
        .access = messageAccessOf(_inputs.messageAccess, *_state),
        .confirms = *_windowConfirms,
        .files = _files,
        .chooseFolder = [self = QPointer<MailWorkspace>(this)](QList<MailFolder> candidates, QString title) {
            return ui::chooseMoveFolder(std::move(candidates), self.data(), std::move(title));
        },
        .askFolderName = [self = QPointer<MailWorkspace>(this)](MailWindowState::FolderNameRequest request) {
            return ui::askFolderName(std::move(request), self.data());
        },
    });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // screens() is evaluated only here. Which gateway-only screens exist is therefore fixed by the
    // mail access present at construction.
    _doors = new WorkspaceDoors(*_state, screens());
    ui::WindowDoors doors = _doors->windowDoors();
    MailWindowState *windowState = _windowState.get();
    // These lambdas replace the defaults from WorkspaceDoors. Each hands a coroutine to
    // async::spawn and returns at once. The raw windowState they capture stays valid because the
    // destructor deletes the window that holds them before it resets the window state.
    doors.newFolder = [windowState] { async::spawn(windowState->folderActions().newFolder()); };
    doors.renameFolder = [windowState](MailFolder folder) {
        async::spawn(windowState->folderActions().renameFolder(std::move(folder)));
    };
    doors.deleteEmptyFolder = [windowState](MailFolder folder) {
        async::spawn(windowState->folderActions().deleteEmptyFolder(std::move(folder)));
    };
    doors.emptyTrash = [windowState] { async::spawn(windowState->folderActions().emptyTrash()); };
    doors.deleteDraft = [windowState](Draft draft) { async::spawn(windowState->deleteDraft(std::move(draft))); };
    // The account setup screen is given to the workspace accounts; its add() and the edit path in
    // _manageAccount both go through it.
    _state->workspaceAccounts().setSetup(
        [this](std::optional<ClientAccount> existing) { return _showAccountSetup(std::move(existing)); });
    doors.addAccount = [this] { async::spawn(_state->workspaceAccounts().add()); };
    doors.manageAccount = [this] { async::spawn(_manageAccount()); };
    doors.about = [this] { _openAbout(); };
    // Online search is offered only when the access is the gateway; otherwise the door stays as
    // WorkspaceDoors left it.
    if (gatewayAccess())
        doors.onlineSearch = [this](QString query) { async::spawn(_searchMailbox(std::move(query))); };
    // compose is copied out before doors is moved into the window on the next line, because the
    // reply route below still needs it.
    const std::function<void(ui::ComposeRequest)> compose = doors.compose;
    _window = new ui::MailWindow(*_windowState, std::move(doors), *_launcher, _pictures, this);
    layout->addWidget(_window);
    _routes = std::make_unique<NotificationRoutes>(NotificationRoutes::Inputs{
        .window = *_windowState,
        .reply = [compose](MailItem item) {
            if (compose)
                compose(ui::ComposeRequest{.reply = std::move(item)});
        },
        .onScreen = [self = QPointer<MailWorkspace>(this)] {
            // Reports on screen only while the workspace and its window both exist and the window
            // is the topmost one.
            return self && self->_window && self->_window->isTopMost();
        },
    });
    // With no notification source, the routes exist but never listen.
    if (_inputs.notifications)
        _routes->listen(*_inputs.notifications);
}

// The state ends first (the window no longer shows the application), then
// the stores close with the inputs: the drafts database, then the settings
// store.
MailWorkspace::~MailWorkspace()
{
    // The routes, the window and its state go first: they use the workspace
    // state.
    _routes.reset();
    // The window is deleted by hand here. Left to QWidget's destructor, it would outlive the reset
    // of _state below, since members are destroyed before the base class.
    delete _window;
    _windowState.reset();
    // The state first hears that the application is detached, and only then ends.
    _state->lifecycleChanged(AppLifecycleState::detached);
    _state->end();
    // Resetting now ends the state before the member destruction that closes the stores in
    // _inputs. After this, gatewayAccess() returns nullptr, which the syncPasses callback relies
    // on.
    _state.reset();
}

// The workspace's mail access when it is the real gateway; the screens that
// talk to the server directly exist only then.
std::shared_ptr<GatewayMailAccess> MailWorkspace::gatewayAccess() const
{
    // _state is null only after the destructor's reset; callers then get nullptr.
    return _state ? std::dynamic_pointer_cast<GatewayMailAccess>(_state->gateway()) : nullptr;
}

// Copies the caller's screens and fills only the empty entries. Each filled entry checks self
// before touching the workspace, because the screens can be called after the workspace is
// destroyed.
WorkspaceScreens MailWorkspace::screens()
{
    WorkspaceScreens screens = _inputs.screens;
    const QPointer<MailWorkspace> self(this);
    // The composer is added only with a gateway, because _compose needs one.
    if (!screens.composer && gatewayAccess()) {
        screens.composer = [self](ClientAccount account, ui::ComposeRequest request)
            -> QCoro::Task<std::optional<composer::ComposerResult>> {
            if (!self)
                co_return std::nullopt;
            // _compose is called while self is known to be alive. Its coroutine frame then holds
            // what the composer borrows.
            auto showing = self->_compose(std::move(account), std::move(request));
            co_return co_await std::move(showing);
        };
    }
    // The settings screen is always filled; _settings works with or without a gateway.
    if (!screens.settings) {
        screens.settings = [self](SettingsOpening opening) -> QCoro::Task<std::optional<bool>> {
            if (!self)
                co_return std::nullopt;
            auto showing = self->_settings(std::move(opening));
            co_return co_await std::move(showing);
        };
    }
    if (!screens.accountBackup) {
        screens.accountBackup = [self](QList<ClientAccount> accounts,
                                       WorkspaceScreens::OnImported onImported) -> QCoro::Task<void> {
            if (!self)
                co_return;
            auto showing = self->_accountBackup(std::move(accounts), std::move(onImported));
            co_await std::move(showing);
        };
    }
    // The mailbox key and mailbox hub screens exist only with a gateway.
    if (gatewayAccess()) {
        if (!screens.readMailboxKey) {
            screens.readMailboxKey = [self](ClientAccount account) -> QCoro::Task<std::optional<QString>> {
                if (!self)
                    co_return std::nullopt;
                // The vault is copied out of the workspace before the await, so the read itself
                // does not reach back into the workspace.
                const ImapKeyVault vault = self->_inputs.imapKeyVault;
                auto reading = vault.read(account.id());
                co_return co_await std::move(reading);
            };
        }
        if (!screens.mailboxKeyScreen) {
            screens.mailboxKeyScreen = [self](ClientAccount account) -> QCoro::Task<void> {
                if (!self)
                    co_return;
                // The setup object lives in this coroutine frame, so it outlives the key screen
                // that borrows it.
                const MailboxKeySetup setup(self->_inputs.localData.settings(), std::move(account),
                                            self->_inputs.imapKeyVault);
                auto showing = mailbox_settings::showKeyScreen(self, setup, self->_files, *self->_inputs.clock);
                co_await std::move(showing);
            };
        }
        if (!screens.mailboxSettings) {
            screens.mailboxSettings = [self](ClientAccount account, QString keyText) -> QCoro::Task<void> {
                if (!self)
                    co_return;
                auto showing = self->_mailboxHub(std::move(account), std::move(keyText));
                co_await std::move(showing);
            };
        }
    }
    // Both entries are filled together, and only when the caller supplied neither. If the caller
    // supplied just one, the other stays empty.
    if (!screens.providerConflicts && !screens.conflictReview &&
        gatewayAccess()) {
        screens.providerConflicts = [self](const QString &accountId) {
            // Gives the account's conflicting draft ids, or an empty set when the workspace is
            // gone or the account has no entry.
            return self ? self->_state->workspaceSyncStatus().providerConflicts().value(accountId) : QSet<QString>();
        };
        screens.conflictReview = [self](ClientAccount account, QSet<QString> draftIds) -> QCoro::Task<void> {
            if (!self)
                co_return;
            auto access = self->gatewayAccess();
            // The gateway is checked again at call time, since the review can open long after
            // screens() ran.
            if (!access)
                co_return;
            auto showing = provider_drafts::showProviderDraftConflicts(
                self, std::move(account), std::move(draftIds), self->_inputs.localData.drafts(), access->gateway());
            co_await std::move(showing);
        };
    }
    // Notices become the window state's notice signal; they are dropped when the workspace or its
    // window state is gone.
    if (!screens.notice) {
        screens.notice = [self](QString text) {
            if (self && self->_windowState)
                Q_EMIT self->_windowState->notice(std::move(text));
        };
    }
    return screens;
}

QCoro::Task<std::optional<composer::ComposerResult>> MailWorkspace::_compose(ClientAccount account,
                                                                             ui::ComposeRequest request)
{
    // Without a gateway no composer opens and the caller gets nullopt.
    auto access = gatewayAccess();
    if (!access)
        co_return std::nullopt;
    ConfirmDialogs &confirms = _inputs.confirms ? *_inputs.confirms : *_ownConfirms;
    // What the composer borrows lives in this frame until it has closed.
    composer::GatewayComposerMail mail(std::move(access));
    composer::QtComposerQuestions questions(confirms, this);
    const AttachmentPicker picker = AttachmentPicker::composer(_files);
    // Draft file downloads read from the sync vault and from both stores.
    composer::VaultDraftFileDownloads downloads(_inputs.syncVault, _inputs.localData.settings(),
                                                _inputs.localData.drafts());
    auto showing = composer::showComposer(this,
                                          composer::ComposerInputs{
                                              .repository = _inputs.localData.drafts(),
                                              .store = _inputs.localData.settings(),
                                              .mail = mail,
                                              .questions = questions,
                                              .clock = *_inputs.clock,
                                              .account = std::move(account),
                                              .draft = std::move(request.draft),
                                              .original = std::move(request.reply),
                                              .forward = request.forward,
                                              .replyAll = request.replyAll,
                                              .picker = &picker,
                                              .downloads = &downloads,
                                              .draftStops =
                                                  [state = QPointer<WorkspaceState>(_state.get())] {
                                                      return state ? state->workspaceSyncStatus().draftStops()
                                                                   : QList<ProviderDraftStop>();
                                                  },
                                          },
                                          confirms);
    co_return co_await std::move(showing);
}

// Records synchronised through a mailbox go through the coordinator, which
// writes their journal in the same transaction; without a gateway there is
// nothing to route and the store saves them directly.
ui::SettingsSave MailWorkspace::_settingsSave(ClientStore &store)
{
    // Without a gateway, records are saved straight into the store.
    auto access = gatewayAccess();
    if (!access)
        return ui::plainSettingsSave(store);
    const ImapKeyVault vault = _inputs.imapKeyVault;
    // The coordinator gets the account list as it stands when the settings dialog opens. The key
    // reader copies the vault, so it does not depend on the workspace.
    auto coordinator = std::make_shared<SettingsSyncCoordinator>(
        store, access->gateway(), _state->workspaceAccounts().list(),
        [vault](ClientAccount account) -> QCoro::Task<std::optional<QString>> {
            auto reading = vault.read(account.id());
            co_return co_await std::move(reading);
        });
    // The returned save holds shared pointers to the coordinator and the access, keeping both
    // alive as long as the settings dialog keeps the save.
    return [coordinator, access](std::vector<ClientRecord> records,
                                 std::map<QString, std::int64_t> expectedRevisions) -> QCoro::Task<void> {
        auto saving = coordinator->save(std::move(records), std::move(expectedRevisions));
        co_await std::move(saving);
    };
}

// The device storage page over the settings dialog, until its back button.
ui::StorageDoor MailWorkspace::_storageDoor()
{
    return [self = QPointer<MailWorkspace>(this)](QWidget *over) -> QCoro::Task<void> {
        // With no parent widget to cover, the door opens nothing.
        if (!self || !over)
            co_return;
        ConfirmDialogs &confirms = self->_inputs.confirms ? *self->_inputs.confirms : *self->_ownConfirms;
        // The page is parented to the settings dialog, so it may be destroyed along with that
        // dialog while the await is pending.
        auto *page = new QDialog(over);
        page->setObjectName(QStringLiteral("storagePage"));
        page->setWindowTitle(QStringLiteral("Device storage"));
        page->setModal(true);
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *screen = new storage::StorageScreen(
            storage::StorageInputs{
                .store = self->_inputs.localData.settings(),
                .drafts = self->_inputs.localData.drafts(),
                .cache = self->_inputs.mail.cache,
                .confirms = confirms,
            },
            page);
        layout->addWidget(screen);
        // The page takes the settings dialog's size so that it covers it.
        page->resize(over->size());
        // The screen's back signal accepts the page, which emits finished and resumes the
        // coroutine below.
        QObject::connect(screen, &storage::StorageScreen::back, page, &QDialog::accept);
        const QPointer<QDialog> guard(page);
        page->open();
        co_await qCoro(page, &QDialog::finished);
        // deleteLater is called only if the page still exists; the guard is null when its parent
        // took it down first.
        if (guard)
            guard->deleteLater();
    };
}

// An injected settingsSave factory, given the current accounts, wins over _settingsSave. An
// injected storage door wins over the workspace's own.
QCoro::Task<std::optional<bool>> MailWorkspace::_settings(SettingsOpening opening)
{
    ClientStore &store = _inputs.localData.settings();
    ui::SettingsSave save =
        _inputs.settingsSave ? _inputs.settingsSave(_state->workspaceAccounts().list()) : _settingsSave(store);
    auto showing = ui::showClientSettings(this,
                                          ui::SettingsInputs{
                                              .store = store,
                                              .accountId = std::move(opening.accountId),
                                              .accountName = std::move(opening.accountName),
                                              .suggestedThemeId = std::move(opening.suggestedThemeId),
                                              .save = std::move(save),
                                          },
                                          _inputs.storage ? _inputs.storage : _storageDoor());
    co_return co_await std::move(showing);
}

QCoro::Task<void> MailWorkspace::_accountBackup(QList<ClientAccount> accounts, WorkspaceScreens::OnImported onImported)
{
    // What the screen borrows lives in this frame until it has closed.
    const AccountBackup backup(*_inputs.clock);
    const AttachmentPicker picker = AttachmentPicker::accountBackup(_files);
    const AttachmentExporter exporter = AttachmentExporter::accountBackup(_files);
    // The screen and the objects it borrows from this frame stay together until it emits closed.
    const QPointer<ui::AccountBackupScreen> screen = new ui::AccountBackupScreen(ui::AccountBackupInputs{
        .store = _inputs.localData.settings(),
        .vault = AccountVault(*_inputs.secureStore),
        .accounts = std::move(accounts),
        .keyVault = _inputs.imapKeyVault,
        .onImported = std::move(onImported),
        .backup = backup,
        .picker = picker,
        .exporter = exporter,
    });
    const QPointer<ui::MailWindow> window = _window;
    // _window is used without a check here; it is set in the constructor and cleared only by the
    // destructor.
    window->pushPage(screen);
    auto closed = qCoro(screen.data(), &ui::AccountBackupScreen::closed);
    co_await closed;
    // The page is popped only if the window and the screen both still exist and the screen is
    // still inside the window.
    if (window && screen && window->isAncestorOf(screen))
        window->popPage();
}

QCoro::Task<void> MailWorkspace::_mailboxHub(ClientAccount account, QString keyText)
{
    auto access = gatewayAccess();
    // Without a gateway the hub does not open.
    if (!access)
        co_return;
    auto showing = mailbox_settings::showMailboxHub(
        this,
        mailbox_settings::MailboxSettingsInputs{_inputs.localData.settings(), access->gateway(), _inputs.imapKeyVault,
                                                std::move(account), _files, *_inputs.clock},
        std::move(keyText));
    co_await std::move(showing);
}

QCoro::Task<std::optional<ClientAccount>> MailWorkspace::_showAccountSetup(std::optional<ClientAccount> existing)
{
    const QPointer<MailWorkspace> self(this);
    // The gateway is lent for as long as the screen is open.
    const std::shared_ptr<MailAccess> gateway = _state->gateway();
    setup::AccountSetupInputs inputs{
        .gateway = *gateway,
        .existing = std::move(existing),
        .autoconfig = autoconfig::ProviderAutoconfig(),
        .launcher = _launcher.get(),
        .clock = *_inputs.clock,
        .windowNotice = [self](QString text) {
            // The notice is dropped if the workspace is gone by the time setup reports it.
            if (self)
                Q_EMIT self->_windowState->notice(text);
        },
    };
    // Google sign-in is offered only when a sign-in service was supplied.
    if (const std::shared_ptr<GoogleDesktopOAuthSignIn> google = _inputs.mail.googleSignIn)
        inputs.googleSignIn = [google](QString id, QString name, QString hint) {
            return google->signIn(std::move(id), std::move(name), std::move(hint));
        };
    auto showing = setup::showAccountSetup(this, std::move(inputs));
    co_return co_await std::move(showing);
}

// "Account settings": edit the selected account or remove it from this
// device.
QCoro::Task<void> MailWorkspace::_manageAccount()
{
    const std::optional<ClientAccount> account = _state->workspaceAccounts().selected();
    // With no selected account the command does nothing.
    if (!account)
        co_return;
    const QPointer<MailWorkspace> self(this);
    auto box = std::make_unique<QMessageBox>(this);
    box->setObjectName(QStringLiteral("accountDialog"));
    // Window modality blocks only this window while the box is open.
    box->setWindowModality(Qt::WindowModal);
    ui::setOutsideTexts(*box, account->email(), account->email(),
                        QStringLiteral("Edit server settings, or remove this account from this device. Removing it "
                                       "clears saved offline mail copies, keeps mail on the server, and preserves "
                                       "local drafts and signatures."));
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton *remove = box->addButton(QStringLiteral("Remove from device"), QMessageBox::DestructiveRole);
    // Edit is the default button, so Enter edits rather than removes.
    QPushButton *edit = box->addButton(QStringLiteral("Edit account"), QMessageBox::AcceptRole);
    box->setDefaultButton(edit);
    box->open();
    auto finished = qCoro(box.get(), &QDialog::finished);
    co_await finished;
    // Stops if the workspace went away while the box was open.
    if (!self)
        co_return;
    const QAbstractButton *clicked = box->clickedButton();
    // Any answer other than edit or remove, Cancel included, does nothing.
    if (clicked == edit) {
        // add() with an existing account opens the setup screen to edit it.
        auto editing = _state->workspaceAccounts().add(account);
        co_await std::move(editing);
    } else if (clicked == remove) {
        auto removing = _state->workspaceAccounts().removeSelected();
        co_await std::move(removing);
    }
}

QCoro::Task<void> MailWorkspace::_searchMailbox(QString query)
{
    const std::optional<ClientAccount> account = _state->workspaceAccounts().selected();
    auto access = gatewayAccess();
    // Search does not open when no account is selected, there is no gateway, the state is busy,
    // the query is empty, or the drafts view is showing.
    if (!account || !access || _state->busy() || query.isEmpty()
        || _state->mailboxView().currentFolder() == QString::fromUtf16(WorkspaceState::kDraftsView))
        co_return;
    const QPointer<MailWorkspace> self(this);
    // The searcher lives in this frame until the page has closed.
    search::GatewayMailSearcher searcher(std::move(access));
    const QPointer<search::MailSearchScreen> page =
        new search::MailSearchScreen(searcher, *account, _state->mailboxView().currentFolder(), std::move(query));
    _window->pushPage(page);
    // The close signal carries the pick. An empty outer or inner optional means nothing was
    // picked.
    auto closing = qCoro(&page->state(), &search::MailSearchState::closed);
    const std::optional<std::optional<MailItem>> picked = co_await std::move(closing);
    if (!self)
        co_return;
    // The page is popped only if it still exists and the window is still there.
    if (page && _window)
        _window->popPage();
    if (!picked || !*picked)
        co_return;
    const MailItem &item = **picked;
    const std::optional<ClientAccount> now = _state->workspaceAccounts().selected();
    // The pick opens only if the workspace is visible and still shows the same account and the
    // item's folder. If the user switched from account A to B during the search, nothing opens.
    if (isVisible() && now && now->id() == account->id() && _state->mailboxView().currentFolder() == item.folder()) {
        auto opening = _windowState->messageReader().openMessage(item);
        co_await std::move(opening);
    }
}

void MailWorkspace::_openAbout()
{
    ConfirmDialogs &confirms = _inputs.confirms ? *_inputs.confirms : *_ownConfirms;
    const QPointer<ui::MailWindow> window(_window);
    // The about screen's own push and pop do nothing once the window is gone.
    about::PageStack pages{
        .push = [window](QWidget *page) {
            if (window)
                window->pushPage(page);
        },
        .pop = [window] {
            if (window)
                window->popPage();
        },
    };
    _window->pushPage(new about::AboutScreen(
        about::AboutInputs{
            .assets = about::builtInAssets(),
            .exporter = AttachmentExporter::attachment(_files),
            .confirms = confirms,
            .launcher = _launcher.get(),
            .saveReport = [this]() { return DiagnosticLog::send(_files); },
        },
        pages));
}

void MailWorkspace::showEvent(QShowEvent *event)
{
    // The base class handles the event first; the pending launch intent is deferred below.
    QWidget::showEvent(event);
    // After the first frame: a launch intent, or one that waited while the
    // window was hidden.
    if (_routes && _routes->pending()) {
        // A zero-delay single shot runs only after control returns to the event loop, so a pending
        // notification opens after the window has been shown.
        QTimer::singleShot(0, this, [self = QPointer<MailWorkspace>(this)] {
            if (self && self->_routes)
                async::spawn(self->_routes->openPending());
        });
    }
    QWidget *top = window();
    // The filter follows the current top-level window. When the workspace moves to another window,
    // the filter leaves the old one and goes onto the new one; when the workspace is itself the
    // top level, nothing is watched.
    if (top != this && top != _watchedWindow) {
        if (_watchedWindow)
            _watchedWindow->removeEventFilter(this);
        _watchedWindow = top;
        top->installEventFilter(this);
    }
}

// Closing the window while a composer is open runs the composer's close
// flow first, so nothing typed goes without a question; the window closes
// once no composer is left.
bool MailWorkspace::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _watchedWindow && event->type() == QEvent::Close) {
        bool open = false;
        // Every ComposerFrame under the top window is checked; one shown composer is enough to
        // hold the close.
        for (composer::ComposerFrame *frame : _watchedWindow->findChildren<composer::ComposerFrame *>())
            open = open || frame->state().shown();
        if (open) {
            // Ignoring the event keeps the window open while the composers run their own close
            // flow.
            event->ignore();
            // The window is passed as a QPointer by value, so the coroutine notices if it is
            // destroyed while waiting. If closeAll returns false, for example when a question is
            // cancelled, the window stays open. If it returns true, the window closes again, and
            // this filter then finds no shown composer and lets the close through.
            async::spawn([](QPointer<QWidget> top) -> QCoro::Task<void> {
                if (!top)
                    co_return;
                auto closing = composer::ComposerFrame::closeAll(top);
                const bool closed = co_await std::move(closing);
                if (closed && top)
                    top->close();
            }(_watchedWindow));
            return true;
        }
    }
    // Any other event, or a close with no shown composer, goes to the base filter.
    return QWidget::eventFilter(watched, event);
}

} // namespace veltrano
