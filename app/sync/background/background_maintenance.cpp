/*
 * Builds the set of maintenance units the background runner draws its per-account work from. Each
 * unit is a coroutine lambda that holds the store, draft repository, gateway and secure store by
 * reference and reads them only when the runner calls it. The signature, sender-name and
 * appearance units first read the account's mailbox key, then open the matching sync and run it
 * with the runner's flow and continuation test. The key set-up unit marks accounts that need
 * recovery, and the draft unit builds a new provider-draft sync on every call.
 */
#include "sync/background/background_maintenance.h"

#include "sync/mailbox_key/imap_key_vault.h"
#include "sync/mailbox_key/mailbox_key_setup.h"
#include "sync/provider_drafts/draft_state.h"
#include "sync/settings_sync/imap_settings_sync.h"
#include "sync/settings_sync/imap_signature_sync.h"

namespace veltrano {

namespace {

// Reads the key through a vault built over the secure store on each call. An absent key throws
// StateError, which the runner's runUnit catches and records as a failed unit.
QCoro::Task<QString> mailboxKey(SecureStore &secureStore, const ClientAccount &account)
{
    auto reading = ImapKeyVault(secureStore).read(account.id());
    const std::optional<QString> key = co_await std::move(reading);
    if (!key)
        throw StateError(QStringLiteral("Shared key unavailable."));
    co_return *key;
}

// Builds the sender-name and appearance units, which differ only in the MailboxSetting. The
// setting is captured by value and the other arguments by reference.
BackgroundMaintenance::Unit settingUnit(ClientStore &store, gateway::MailGateway &gateway, SecureStore &secureStore,
                                        MailboxSetting setting)
{
    return [&store, &gateway, &secureStore, setting](ClientAccount account, FlowContext flow,
                                                    std::function<bool()> allowed) -> QCoro::Task<void> {
        auto reading = mailboxKey(secureStore, account);
        const QString key = co_await std::move(reading);
        auto opening = ImapSettingsSync::open(store, gateway, account, key, setting);
        const ImapSettingsSync sync = co_await std::move(opening);
        auto syncing = sync.synchronize(flow, allowed);
        co_await std::move(syncing);
    };
}

} // namespace

BackgroundMaintenance mailboxSettingsMaintenance(ClientStore &store, SqliteDraftRepository &drafts,
                                                 gateway::MailGateway &gateway, SecureStore &secureStore)
{
    BackgroundMaintenance maintenance;
    // A fresh pass per account and run; the run already holds the gate.
    maintenance.providerDrafts = [&store, &drafts, &gateway](ClientAccount account, FlowContext,
                                                            std::function<bool()>) -> QCoro::Task<void> {
        ProviderDraftSync sync = enrollingProviderDraftSync(store, drafts, gateway);
        // The sync's result is discarded, so only a thrown exception reaches the runner as a
        // failure.
        auto running = sync.synchronize(std::move(account));
        (void)co_await std::move(running);
    };
    // A mailbox whose key must arrive from another device is marked, so the
    // runner stops offering the set-up until the user restores the key.
    maintenance.automaticKey = [&store, &gateway, &secureStore](ClientAccount account, FlowContext flow,
                                                               std::function<bool()>) -> QCoro::Task<void> {
        const QString id = account.id();
        const MailboxKeySetup setup(store, std::move(account), ImapKeyVault(secureStore));
        bool recovery = false;
        try {
            auto enabling = setup.enableAutomatic(gateway, flow);
            co_await std::move(enabling);
        } catch (const MailboxKeyRecoveryRequired &) {
            recovery = true;
        }
        // The runner queues automaticKey only while this meta value is neither "ready" nor
        // "needs-recovery", so writing it keeps the set-up from being queued again.
        if (recovery)
            store.setSyncMeta(QStringLiteral("imap-settings-bootstrap:") + id, QStringLiteral("needs-recovery"));
    };
    maintenance.signature = [&store, &gateway, &secureStore](ClientAccount account, FlowContext flow,
                                                            std::function<bool()> allowed) -> QCoro::Task<void> {
        auto reading = mailboxKey(secureStore, account);
        const QString key = co_await std::move(reading);
        auto opening = ImapSignatureSync::open(store, gateway, account, key);
        const ImapSignatureSync sync = co_await std::move(opening);
        auto syncing = sync.synchronize(flow, allowed);
        co_await std::move(syncing);
    };
    maintenance.senderName = settingUnit(store, gateway, secureStore, MailboxSetting::identity);
    maintenance.appearance = settingUnit(store, gateway, secureStore, MailboxSetting::appearance);
    return maintenance;
}

} // namespace veltrano
