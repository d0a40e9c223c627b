#pragma once
// The mailbox-settings half of the workspace's periodic synchronisation.
// One run walks the given accounts in order and, for each that takes part:
// runs the automatic mailbox-key set-up while the account is marked for it;
// brings the base journal (the records filed under the mailbox key's own
// group, "imap-journal-v1:<group>") up to date; then synchronises the
// signature, the sender name and, on the appearance account, the appearance.
//
// A failing account or stage does not stop the others: the run tries every
// account and ends with one MailFailure when anything failed. A sign-in
// failure skips the rest of that account only. The counters describe the
// current (while it runs) or the last run, for the workspace's status line.
//
// One instance per workspace: build it once with the workspace's settings
// store, gateway and key vault and call synchronize() from the periodic job:
//
//   ImapForegroundSync settingsSync(store, gateway, ImapKeyVault(secureStore));
//   const bool active = co_await settingsSync.synchronize(accounts);
//
// Store, gateway and the vault's secure store must outlive the object.

#include "data/gate/flow_context.h"
#include "data/settings/client_store.h"
#include "domain/client_account.h"
#include "mail/gateway/mail_gateway.h"
#include "sync/mailbox_key/imap_key_vault.h"
#include "sync/settings_journal/imap_journal.h"
#include "sync/settings_sync/mailbox_record_kind.h"

#include <QCoroTask>
#include <QList>

#include <optional>

namespace veltrano {

class ImapForegroundSync {
public:
    ImapForegroundSync(ClientStore &store, gateway::MailGateway &gateway, ImapKeyVault vault);

    // One run inside the store's operation gate (SyncOperationBusy at once
    // when it is held elsewhere; pass the caller's flow to nest). True when
    // some taking-part account had a mailbox key.
    QCoro::Task<bool> synchronize(QList<ClientAccount> accounts, FlowContext flow = {});

    bool active() const { return _active; }
    // Journals holding concurrent versions, and records waiting to upload.
    int conflictCount() const { return _conflictCount; }
    int queuedCount() const { return _queuedCount; }
    // The sentence of the first stage failure of the current or last run
    // that retrying alone will not clear (a MailFailure whose transient flag
    // is off, such as a sign-in that must be renewed), so the status line
    // can say what to do; the run still ends in its one MailFailure.
    const std::optional<QString> &lastingFailure() const { return _lastingFailure; }

    // Whether an account takes part in a run (a Graph account only when it
    // is marked for set-up, routes a setting or carries the appearance).
    bool takesPart(const ClientAccount &account);

private:
    enum class Outcome { done, failed, signIn };

    QCoro::Task<bool> synchronizeHere(QList<ClientAccount> accounts, FlowContext flow);
    QCoro::Task<Outcome> outcomeOf(QCoro::Task<void> stage);
    // The stages, each failing with what stopped it.
    QCoro::Task<void> setUp(ClientAccount account, FlowContext flow);
    // `journal` is made once the key parsed, so the caller can count it
    // whatever the outcome.
    QCoro::Task<void> baseJournal(ClientAccount account, std::optional<ImapJournal> &journal, bool &anyKey);
    QCoro::Task<void> record(ClientAccount account, MailboxRecordKind kind, FlowContext flow);
    bool hasRoute(const QString &recordId);
    bool isAppearanceAccount(const ClientAccount &account);
    QCoro::Task<QString> keyText(ClientAccount account, QString missing);
    void count(int pending, std::size_t heads);

    ClientStore *_store;
    gateway::MailGateway *_gateway;
    ImapKeyVault _vault;
    bool _active = false;
    int _conflictCount = 0;
    int _queuedCount = 0;
    std::optional<QString> _lastingFailure;
};

} // namespace veltrano
