#pragma once
// The mail workspace: the main window's content and the home of the
// application shell. Start-up builds it once per successful run and hands it
// the opened stores, which it owns and keeps open for the life of the
// process (closing them when it is destroyed).
//
// Its state (WorkspaceState) starts with it, follows the application's
// lifecycle and ends when the workspace is destroyed. It shows the mail
// window over that state.

#include "data/local/local_data.h"
#include "data/vaults/sync_vault.h"
#include "notifications/mail_notifications.h"
#include "notifications/windows_unread_indicator.h"
#include "sync/mailbox_key/imap_key_vault.h"
#include "mail/access/gateway_mail_access.h"
#include "mail/access/mail_access_services.h"
#include "mail/access/message_access.h"
#include "mail/content/web_link_launcher.h"
#include "platform/qt_file_dialogs.h"
#include "platform/url_opener.h"
#include "ui/confirm_dialogs.h"
#include "ui/confirm_dialogs_over.h"
#include "ui/reading/network_picture_fetcher.h"
#include "ui/settings/settings_dialog.h"
#include "ui/window/mail_window.h"
#include "ui/workspace/mail_window_state.h"
#include "ui/workspace/notification_routes.h"
#include "ui/workspace/workspace_doors.h"
#include "ui/workspace/workspace_state.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace veltrano {

struct MailWorkspaceInputs {
    // The settings store and the drafts database, owned from now on.
    LocalData localData;
    SyncVault syncVault;
    ImapKeyVault imapKeyVault;
    // Owned by start-up, which lives as long as the process's shell.
    MailNotifications *notifications;
    WindowsUnreadIndicator unreadIndicator;
    // What the start-up of mail access built, and the mail access factory.
    MailAccessServices mail;
    MailAccessFactory mailAccess;
    // Owned by start-up's host, which outlives the workspace.
    SecureStore *secureStore;
    Clock *clock;
    // Owned by start-up; without them the window uses its own dialogs and
    // opens no links.
    ConfirmDialogs *confirms = nullptr;
    UrlOpener *urlOpener = nullptr;
    // Without it the window uses the gateway of the workspace's mail access
    // (or, when that is no gateway, says mail access is unavailable).
    MessageAccessFactory messageAccess{};
    // Screens of other parts of the program (the mailbox key and settings
    // sync pages, the conflict review); the workspace adds the composer, the
    // settings dialog and the account backup where these are empty.
    WorkspaceScreens screens{};
    // The settings dialog's way to the device storage screen; empty: the
    // entry is disabled.
    ui::StorageDoor storage{};
    // Builds the settings dialog's record save for the workspace's accounts;
    // empty: the records are saved in the settings store directly (a record
    // owned by mailbox sync is then refused).
    std::function<ui::SettingsSave(QList<ClientAccount>)> settingsSave{};
};

class MailWorkspace : public QWidget {
    Q_OBJECT

public:
    // Object names: "mailWorkspace"; the window "mailWindow".
    explicit MailWorkspace(MailWorkspaceInputs inputs, QWidget *parent = nullptr);
    ~MailWorkspace() override;

    ClientStore &settings() { return _inputs.localData.settings(); }
    SqliteDraftRepository &drafts() { return _inputs.localData.drafts(); }
    const SyncVault &syncVault() const { return _inputs.syncVault; }
    const ImapKeyVault &imapKeyVault() const { return _inputs.imapKeyVault; }
    MailNotifications &notifications() const { return *_inputs.notifications; }
    const WindowsUnreadIndicator &unreadIndicator() const { return _inputs.unreadIndicator; }
    WorkspaceState &state() { return *_state; }
    MailWindowState &windowState() { return *_windowState; }
    NotificationRoutes &notificationRoutes() { return *_routes; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<std::optional<composer::ComposerResult>> _compose(ClientAccount account, ui::ComposeRequest request);
    QCoro::Task<std::optional<bool>> _settings(SettingsOpening opening);
    QCoro::Task<void> _accountBackup(QList<ClientAccount> accounts, WorkspaceScreens::OnImported onImported);
    WorkspaceScreens screens();
    std::shared_ptr<GatewayMailAccess> gatewayAccess() const;
    QCoro::Task<void> _mailboxHub(ClientAccount account, QString keyText);
    ui::SettingsSave _settingsSave(ClientStore &store);
    ui::StorageDoor _storageDoor();
    QCoro::Task<std::optional<ClientAccount>> _showAccountSetup(std::optional<ClientAccount> existing);
    QCoro::Task<void> _manageAccount();
    QCoro::Task<void> _searchMailbox(QString query);
    void _openAbout();

    MailWorkspaceInputs _inputs;
    // Declared after the inputs: it ends before the stores close.
    std::unique_ptr<WorkspaceState> _state;
    std::unique_ptr<ConfirmDialogs> _ownConfirms;
    // The window state's questions, over this window.
    std::unique_ptr<ConfirmDialogsOver> _windowConfirms;
    std::unique_ptr<UrlOpener> _ownOpener;
    QtFileDialogs _files;
    std::unique_ptr<content::WebLinkLauncher> _launcher;
    ui::NetworkPictureFetcher _pictures;
    // Declared after the state: they go before it.
    std::unique_ptr<MailWindowState> _windowState;
    ui::MailWindow *_window = nullptr;
    // Acts on answered mail notifications; ends before the window state.
    std::unique_ptr<NotificationRoutes> _routes;
    // A child of the state.
    WorkspaceDoors *_doors = nullptr;
    QPointer<QWidget> _watchedWindow;
};

} // namespace veltrano
