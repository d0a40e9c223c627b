#pragma once
// Keeps one setting (the sender name, or the device's appearance) the same
// on every device that holds the account's mailbox key. The value in use is
// a settings-store record; its shared history is a record journal sealed
// under a sub-key of the mailbox key, stored in the mailbox through the
// gateway's record transport.
//
// Per record and device sync is off (no route) or on (the meta key
// "imap-signature-route:<record id>" holds the sub-key group); enable() is
// the only move, from off to on. While on, "imap-settings-journal-v1:<sub-key
// group>" holds the journal and "imap-signature-recovery:<record id>" the
// local state from before the switch. Every change is committed by one
// ClientStore::saveAll at the end, which checks the journal state, the route
// and the record revision in its transaction: a failure anywhere before
// leaves record, route and journal as they were, and a change that raced
// with another fails instead of overwriting it.
//
// synchronize() and enable() hold the store's operation gate (pass the
// caller's flow context to nest inside a held gate). Versions read from the
// mailbox are opened and their payloads validated before the journal takes
// anything in, so a record that another writer put there, altered or
// malformed, is refused and never applied.
//
// Objects are made by open() for one piece of work and hold no resources;
// store and gateway must outlive them.

#include "data/gate/flow_context.h"
#include "data/settings/client_store.h"
#include "domain/client_account.h"
#include "mail/gateway/mail_gateway.h"
#include "sync/mailbox_key/imap_experiment.h"
#include "sync/settings_journal/imap_journal.h"
#include "sync/settings_sync/mailbox_setting.h"
#include "sync/settings_sync/settings_stage.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace veltrano {

// The derivation label and version suffix of the settings sub-keys. Every
// device that shares mailboxes must use the same values.
inline constexpr char kSettingsSubKeyLabel[] = "veltrano-settings/";
inline constexpr char kSettingsSubKeyVersion[] = "-v1/";
static_assert(sizeof(kSettingsSubKeyLabel) - 1 == 18);
static_assert(sizeof(kSettingsSubKeyVersion) - 1 == 4);

class ImapSettingsSync {
public:
    // Parses the mailbox key for the account's mailbox (its failures pass
    // on), derives the setting's sub-key and checks that no other sub-key
    // (or, for the appearance, no other account) owns the record.
    static QCoro::Task<ImapSettingsSync> open(ClientStore &store, gateway::MailGateway &gateway,
                                              ClientAccount account, QString keyText, MailboxSetting setting,
                                              RandomSource &random = RandomSource::secure());

    const ClientAccount &account() const { return _account; }
    MailboxSetting setting() const { return _setting; }
    const ImapExperiment &subKey() const { return _subKey; }
    QString id() const { return mailboxSettingRecordId(_setting, _account.id()); }
    bool enabled() const;

    // The stored journal, loaded, every record's payload validated.
    QCoro::Task<ImapJournal> read() const;
    // One pass with the mailbox; a single head that differs from the record
    // is saved as the record. Returns the journal for its heads and pending
    // count.
    QCoro::Task<ImapJournal> synchronize(FlowContext flow = {}, ImapTestCanContinue canContinue = {}) const;
    // Adopts the mailbox's version (or publishes the local one when there
    // is none) and switches sync on; does nothing when it is on.
    QCoro::Task<void> enable(FlowContext flow = {}) const;
    // The journal write that goes with saving `document` from an editor
    // opened at `expectedRevision`; nothing when the payload is unchanged.
    QCoro::Task<std::optional<ImapSettingsWrite>> prepare(ClientRecord document, std::int64_t expectedRevision) const;
    // Saves `value` as the version that follows exactly the `heads`.
    QCoro::Task<void> resolve(json::Json value, QSet<QString> heads) const;
    QCoro::Task<void> restorePrevious(QSet<QString> heads) const;

    // The validated payload of an inner record ("signature" holds its JSON).
    json::Json payload(const json::Json &record) const;
    json::Json validate(const json::Json &value) const { return validateMailboxSetting(_setting, value); }
    QString describe(const json::Json &record) const { return describeMailboxSetting(_setting, payload(record)); }
    QString describeValue(const json::Json &value) const { return describeMailboxSetting(_setting, value); }
    // The payload from before sync was switched on, or nothing.
    std::optional<json::Json> previousLocalValue() const;

    // The setting's sub-key of a mailbox key.
    static ImapExperiment deriveSubKey(const ImapExperiment &mailboxKey, MailboxSetting setting);
    // What open() checks without making a sync: the key parses for the
    // account's mailbox and its sub-key owns the record's route, if there is
    // one. Returns the sub-key.
    static ImapExperiment ownSubKey(ClientStore &store, const ClientAccount &account, const QString &keyText,
                                    MailboxSetting setting);

private:
    ImapSettingsSync(ClientStore &store, gateway::MailGateway &gateway, ClientAccount account, MailboxSetting setting,
                     ImapExperiment subKey, RandomSource &random);

    QString journalKey() const;
    // The appearance's writes name the account for "imap-preferences-account".
    std::optional<QString> accountIdOfWrites() const;
    ImapTestPageReader fetch() const;
    ImapJournal::Upload upload() const;
    ImapSettingsWrite write(SettingsStage &stage, const json::Json &payload, bool enable = false) const;
    void save(const json::Json &payload, std::int64_t revision, ImapSettingsWrite write) const;
    void checkPayloads(const ImapJournal &journal) const;

    ClientStore *_store;
    gateway::MailGateway *_gateway;
    ClientAccount _account;
    MailboxSetting _setting;
    ImapExperiment _subKey;
    RandomSource *_random;
};

} // namespace veltrano
