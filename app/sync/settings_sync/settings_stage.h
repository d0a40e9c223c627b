#pragma once
// The two journals a mailbox setting sync works with.
//
// The stored journal is the setting's history as the settings store keeps
// it under one meta key, committed with compare-and-set, so a journal
// object that read an older state cannot overwrite a newer one.
//
// A stage is that history copied into memory for one change: the state text
// read when the stage was made (`baseState`) and a working copy that queued
// and ingested records replace. Nothing reaches the store until the caller
// hands ClientStore::saveAll a journal write with `baseState` as the
// expected state and `workingState` as the next one, together with the
// record itself, in one transaction.

#include "data/settings/client_store.h"
#include "domain/client_account.h"
#include "platform/random_source.h"
#include "sync/mailbox_key/imap_experiment.h"
#include "sync/settings_journal/imap_journal.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace veltrano {

// Unloaded. The store and the random source must outlive the journal.
ImapJournal storedSettingsJournal(ClientStore &store, const QString &metaKey, const ImapExperiment &key,
                                  RandomSource &random);

// Saves the record with its journal write in one transaction, the record
// expected at `revision`; the write goes under the key its kind files it.
void saveJournaled(ClientStore &store, const ClientRecord &record, std::int64_t revision, ImapSettingsWrite write);

// The "local" payload of the record's recovery snapshot: nothing when there
// is no snapshot or its "local" is null or absent; FormatError "Invalid
// recovery record." when the snapshot is not a JSON object.
std::optional<json::Json> recoveredLocalPayload(ClientStore &store, const QString &recordId);

// The mailbox string of an account: IMAP host in lower case, "/", user name.
QString mailboxOf(const ClientAccount &account);

// HMAC-SHA256 keyed with the mailbox key's 32 bytes over `message`.
QByteArray deriveFromMailboxKey(const ImapExperiment &mailboxKey, const QByteArray &message);

// One synchronisation pass of a stored journal: the single head after it,
// or nothing when there is no head or a conflict. Throws StateError "Signature
// sync changed. Reopen the editor." when a single head has no stored state
// to pass back to saveAll.
QCoro::Task<std::optional<json::Json>> synchronizeJournal(ImapJournal &journal, ImapTestPageReader fetch,
                                                          ImapJournal::Upload upload, ImapTestCanContinue canContinue);

class SettingsStage {
public:
    // Reads the meta key and loads the copy.
    static QCoro::Task<SettingsStage> make(ClientStore &store, QString metaKey, ImapExperiment key,
                                           RandomSource &random);

    const std::optional<QString> &baseState() const { return _base; }
    // The working text; StateError when nothing was ever staged or stored.
    QString workingState() const;
    ImapJournal &journal() { return *_journal; }

    // Takes in the group's whole history and gives its single head; with no
    // version yet, `firstVersion` is queued as the first. Two or more heads
    // fail with StateError `conflict`.
    QCoro::Task<json::Json> adoptMailboxHead(ImapTestPageReader fetch, QString firstVersion, QString conflict);

private:
    SettingsStage() = default;

    std::optional<QString> _base;
    // Shared with the journal's state functions, so a moved stage keeps them.
    std::shared_ptr<std::optional<QString>> _working;
    std::unique_ptr<ImapJournal> _journal;
};

} // namespace veltrano
