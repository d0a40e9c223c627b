#pragma once
// The workspace's doors to the screens of other parts of the program: the
// composer, the settings dialog, the mailbox settings sync ("Sync and
// recovery"), the account backup and the review of provider-draft
// conflicts. Each door holds back the periodic work that could change what
// its screen edits while it is open, and brings the workspace up to date
// when the screen closes. None goes through the action runner.
//
// The screens come in as functions (WorkspaceScreens); a door whose screen
// is not given does nothing, and the window leaves its button disabled.
//
// The workspace's modal flag (`modalFlowOpen`) keeps the synchronisation job
// from starting while the settings dialog, the backup screen, the sync
// screens or the conflict review is open; every door that sets it clears it
// on every way out, failures included.
//
// UI thread only. The doors object is a child of the workspace state and
// works through its public surface and its parts; each door checks after
// every wait that the state still exists.

#include "domain/client_account.h"
#include "ui/composer/composer_state.h"
#include "ui/window/window_doors.h"
#include "ui/workspace/workspace_state.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

namespace veltrano {

// What the settings dialog is opened for.
struct SettingsOpening {
    QString accountId;   // "demo" without an account
    QString accountName; // "Your name" without an account
    std::optional<QString> suggestedThemeId;
};

struct WorkspaceScreens {
    using OnImported = std::function<QCoro::Task<void>(QList<ClientAccount>)>;

    // The composer for the selected account; a result after a send.
    std::function<QCoro::Task<std::optional<composer::ComposerResult>>(ClientAccount, ui::ComposeRequest)> composer;
    // The settings dialog; true after a save.
    std::function<QCoro::Task<std::optional<bool>>(SettingsOpening)> settings;
    // The account's mailbox key, nothing when it has none.
    std::function<QCoro::Task<std::optional<QString>>(ClientAccount)> readMailboxKey;
    // The mailbox key screen (create or restore a key), as a page.
    std::function<QCoro::Task<void>(ClientAccount)> mailboxKeyScreen;
    // Opens the signature and sender-name synchronisations under the key and
    // shows the mailbox settings hub over them, as a page.
    std::function<QCoro::Task<void>(ClientAccount, QString key)> mailboxSettings;
    // The account backup page over a copy of the accounts.
    std::function<QCoro::Task<void>(QList<ClientAccount>, OnImported)> accountBackup;
    // The account's conflicting provider drafts, and their review page.
    std::function<QSet<QString>(const QString &accountId)> providerConflicts;
    std::function<QCoro::Task<void>(ClientAccount, QSet<QString> draftIds)> conflictReview;
    // A short, non-persistent message at the bottom of the window.
    std::function<void(QString)> notice;
};

class WorkspaceDoors : public QObject {
    Q_OBJECT

public:
    static constexpr char16_t kNoAccountId[] = u"demo";
    static constexpr char16_t kNoAccountName[] = u"Your name";

    // A child of `state`.
    WorkspaceDoors(WorkspaceState &state, WorkspaceScreens screens);

    // The doors whose screens are given, for the window's buttons.
    ui::WindowDoors windowDoors();

    QCoro::Task<void> compose(ui::ComposeRequest request);
    QCoro::Task<void> settings();
    QCoro::Task<void> openSignatureSync();
    QCoro::Task<void> openAccountBackup();
    QCoro::Task<void> reviewProviderConflicts();

private:
    QCoro::Task<void> onImported(QList<ClientAccount> accounts, std::shared_ptr<bool> imported);
    QCoro::Task<void> switchToInbox(const ClientAccount &account);
    void notice(const QString &text) const;

    WorkspaceState &_state;
    WorkspaceScreens _screens;
};

} // namespace veltrano
