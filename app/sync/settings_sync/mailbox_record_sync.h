#pragma once
// Keeps one record of an account (its signature, its sender name, or the
// device's appearance: the record kind, mailbox_record_kind.h) the same on
// every device that holds the account's mailbox key. The value in use is a
// settings-store record; its shared history is a record journal sealed
// under the kind's sub-key of the mailbox key, stored in the mailbox through
// the gateway's record transport.
//
// Per record and device sync is off (no route) or on (the meta key
// "imap-signature-route:<record id>" holds the sub-key group); enable() is
// the only move, from off to on. While on, the kind's journal meta key holds
// the journal and "imap-signature-recovery:<record id>" the local state from
// before the switch. Every change is committed by one ClientStore::saveAll
// at the end, which checks the journal state, the route and the record
// revision in its transaction: a failure anywhere before leaves record,
// route and journal as they were, and a change that raced with another
// fails instead of overwriting it.
//
// synchronize() and enable() hold the store's operation gate (pass the
// caller's flow context to nest inside a held gate). Versions read from the
// mailbox are opened (and for a setting their payloads validated) before
// the journal takes anything in, so a record that another writer put there,
// altered or malformed, is refused and never applied.
//
// Objects are made by open() for one piece of work and hold no resources;
// store and gateway must outlive them.

#include "data/gate/flow_context.h"
#include "data/settings/client_store.h"
#include "domain/client_account.h"
#include "mail/gateway/mail_gateway.h"
#include "sync/mailbox_key/imap_experiment.h"
#include "sync/settings_journal/imap_journal.h"
#include "sync/settings_sync/mailbox_record_kind.h"
#include "sync/settings_sync/settings_stage.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace veltrano {

class MailboxRecordSync {
public:
    // Parses the mailbox key for the account's mailbox (its failures pass
    // on), derives the kind's sub-key and checks that no other sub-key (or,
    // for the appearance, no other account) owns the record.
    static QCoro::Task<MailboxRecordSync> open(ClientStore &store, gateway::MailGateway &gateway,
                                               ClientAccount account, QString keyText, MailboxRecordKind kind,
                                               RandomSource &random = RandomSource::secure());

    const ClientAccount &account() const { return _account; }
    MailboxRecordKind kind() const { return _kind; }
    const ImapExperiment &subKey() const { return _subKey; }
    QString id() const { return mailboxRecordId(_kind, _account.id()); }
    bool enabled() const;

    // The stored journal, loaded (for a setting every record's payload
    // validated).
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
    // Saves the payload `value` as the version that follows exactly the
    // `heads`.
    QCoro::Task<void> resolve(json::Json value, QSet<QString> heads) const;
    QCoro::Task<void> restorePrevious(QSet<QString> heads) const;

    // The record payload of an inner record ("signature" holds its version).
    json::Json payload(const json::Json &record) const;
    // The payload from before sync was switched on, or nothing.
    std::optional<json::Json> previousLocalValue() const;

    // The kind's sub-key of a mailbox key.
    static ImapExperiment deriveSubKey(const ImapExperiment &mailboxKey, MailboxRecordKind kind);
    // What open() checks without making a sync: the key parses for the
    // account's mailbox and its sub-key owns the record's route, if there is
    // one. Returns the sub-key.
    static ImapExperiment ownSubKey(ClientStore &store, const ClientAccount &account, const QString &keyText,
                                    MailboxRecordKind kind);

private:
    MailboxRecordSync(ClientStore &store, gateway::MailGateway &gateway, ClientAccount account, MailboxRecordKind kind,
                      ImapExperiment subKey, RandomSource &random);

    QString journalKey() const { return mailboxRecordJournalKey(_kind, _subKey.group()); }
    std::optional<QString> storedVersion() const;
    // The appearance's writes name the account for "imap-preferences-account".
    std::optional<QString> accountIdOfWrites() const;
    ImapTestPageReader fetch() const;
    ImapJournal::Upload upload() const;
    ImapSettingsWrite write(SettingsStage &stage, const json::Json &payload, bool enable = false) const;
    void save(const json::Json &payload, std::int64_t revision, ImapSettingsWrite write) const;
    void checkVersions(const ImapJournal &journal) const;

    ClientStore *_store;
    gateway::MailGateway *_gateway;
    ClientAccount _account;
    MailboxRecordKind _kind;
    ImapExperiment _subKey;
    RandomSource *_random;
};

} // namespace veltrano
