#pragma once
// The mail workspace: the main window's content and the home of the
// application shell. Start-up builds it once per successful run and hands it
// the opened stores, which it owns and keeps open for the life of the
// process (closing them when it is destroyed).
//
// For now it shows only the application's name; the accounts, folders,
// message list and reading pane come with the workspace's own subsystem.

#include "data/local/local_data.h"
#include "data/vaults/sync_vault.h"
#include "notifications/mail_notifications.h"
#include "notifications/windows_unread_indicator.h"
#include "sync/mailbox_key/imap_key_vault.h"

#include <QWidget>

namespace veltrano {

struct MailWorkspaceInputs {
    // The settings store and the drafts database, owned from now on.
    LocalData localData;
    SyncVault syncVault;
    ImapKeyVault imapKeyVault;
    // Owned by start-up, which lives as long as the process's shell.
    MailNotifications *notifications;
    WindowsUnreadIndicator unreadIndicator;
    // The start-up of mail access adds its outputs here: the attachment
    // exporter, the offline mailbox cache (or none) with its
    // cache-unavailable flag, the Microsoft token refreshers for IMAP and for
    // Graph accounts, the Google desktop sign-in and token refresher.
};

class MailWorkspace : public QWidget {
    Q_OBJECT

public:
    // Object names: "mailWorkspace", its title "workspaceTitle".
    explicit MailWorkspace(MailWorkspaceInputs inputs, QWidget *parent = nullptr);
    ~MailWorkspace() override;

    ClientStore &settings() { return _inputs.localData.settings(); }
    SqliteDraftRepository &drafts() { return _inputs.localData.drafts(); }
    const SyncVault &syncVault() const { return _inputs.syncVault; }
    const ImapKeyVault &imapKeyVault() const { return _inputs.imapKeyVault; }
    MailNotifications &notifications() const { return *_inputs.notifications; }
    const WindowsUnreadIndicator &unreadIndicator() const { return _inputs.unreadIndicator; }

private:
    MailWorkspaceInputs _inputs;
};

} // namespace veltrano
