#pragma once
// The encrypted settings and synchronisation-state store of one data folder
// (client-data.db): keyed records with revisions, a queue of outbound record
// changes, the key/value meta table every subsystem keeps its switches,
// statuses and cursors in, and conflict records. Every text column that can
// hold user data is sealed with the local key under the context
// ("settings", table, row key, column).
//
// Each process or background worker opens its own ClientStore on the same
// file; WAL lets readers proceed during a write, and writers wait up to the
// 5000 ms busy timeout. Multi-statement writes (compareAndSetSyncMeta,
// saveAll) take the write lock with BEGIN IMMEDIATE before their checks, so
// the checks hold against every other process until the commit. Longer
// sequences that span stores or the network go through operationGate().
//
// States: open (from construction) -> closed (close() or destruction). After
// close() the change stream has ended (listeners got closed()) and every
// operation fails with the wrapper's "The database is closed.".
//
// File versions ("PRAGMA user_version"): 0 new, 1 tables created, 2 sealed.
// A file above 2 is refused untouched.

#include "core/json.h"
#include "core/sqlite.h"
#include "data/settings/client_record.h"
#include "data/settings/imap_settings_write.h"
#include "data/local/local_change_events.h"
#include "data/local/local_cipher.h"
#include "platform/clock.h"
#include "platform/random_source.h"
#include "data/gate/sync_operation_gate.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace veltrano {

// What saveAll checks and writes besides the records.
struct SaveAllOptions {
    // Record id -> the revision the editor started from. When given, every
    // record of the batch needs a matching entry (a missing one never matches).
    std::optional<std::map<QString, std::int64_t>> expectedRevisions{};
    // Journal writes of the encrypted mailbox sync, filed by their kind:
    // "signature" under "imap-signature-journal-v1:", others under
    // "imap-settings-journal-v1:", whichever of the two fields carries them.
    std::vector<ImapSettingsWrite> imapSettings{};
    std::optional<ImapSignatureWrite> imapSignature{};
};

class ClientStore {
public:
    static constexpr int schemaVersion = 2;

    // Opens or creates the file and brings it to the current version; any
    // failure closes the connection and passes on unchanged. `clock` serves
    // the operation gate and `random` the change ids; both must outlive the
    // store.
    ClientStore(const QString &path, const LocalCipher &cipher, Clock &clock = Clock::system(),
                RandomSource &random = RandomSource::secure());
    ~ClientStore();
    ClientStore(const ClientStore &) = delete;
    ClientStore &operator=(const ClientStore &) = delete;

    const QString &path() const noexcept { return _path; }

    // The record's payload (a JSON object), or nothing when there is none.
    std::optional<json::Json> read(const QString &id);
    // The stored revision; 0 when there is no such record.
    std::int64_t revision(const QString &id);

    // The only way records reach the store (client_store_writes.cpp). Any
    // failure leaves the store as it was; a committed batch is followed by
    // exactly one local-change event.
    void saveAll(const std::vector<ClientRecord> &records, const SaveAllOptions &options = {});
    // saveAll of one record, without expected revisions or journal writes.
    void save(const QString &id, const QString &kind, const json::Json &payload);

    // Meta table: one text value per key; an absent key means the default.
    std::optional<QString> syncMeta(const QString &key);
    void setSyncMeta(const QString &key, const QString &value);
    // Writes `value` only while the stored value equals `expected` (nothing:
    // the key must be absent); otherwise SyncMetaConflict and nothing written.
    void compareAndSetSyncMeta(const QString &key, const std::optional<QString> &expected, const QString &value);
    // Absent keys are no error.
    void removeSyncMeta(const QString &key);
    // The record is owned by an encrypted mailbox journal (it has a route).
    bool isImapManaged(const QString &recordId);

    // Every conflict record (JSON objects), in stored order.
    std::vector<json::Json> conflicts();
    void clearConflict(const QString &id);
    // Every queued change in write order, as {"sequence", "change_id",
    // "entity_id", "kind", "base_revision", "payload"} with the payload as its
    // opened JSON text (not decoded).
    std::vector<json::Json> pending();
    void discardPending(const QString &recordId);
    // Every record of the kind, in stored order.
    std::vector<ClientRecord> recordsOfKind(const QString &kind);

    // Ids of draft attachments that conflict records and "recovery:" meta
    // values still refer to, which the drafts clean-up must keep. A value
    // that does not open or decode fails the whole call.
    QSet<QString> retainedDraftAttachmentIds();

    // Lines of "PRAGMA quick_check" other than "ok" (in any letter case).
    QStringList integrityIssues();
    void rebuildIndexes();

    // The cross-process gate of this store's file (created on first use; its
    // lock file is "<path>.operation-lock").
    const SyncOperationGate &operationGate();

    // One changed() after each committed saveAll, delivered from the event
    // loop in the process that wrote; nothing else signals.
    LocalChangeEvents &localChanges() { return _changes; }

    // Ends the change stream (listeners get closed()), then the connection.
    void close();

private:
    QString seal(const QString &table, const QString &keyValue, const QString &column, const QString &plain) const;
    QString open(const QString &table, const QString &keyValue, const QString &column, const QString &sealed) const;
    json::Json decodeObject(const QString &text) const;
    // Queued changes, of one record when `entityId` is given.
    std::vector<json::Json> pendingRows(const std::optional<QString> &entityId);
    // The meta upsert, also used inside transactions of the write path.
    void writeMeta(const QString &key, const QString &value);

    // Write path (client_store_writes.cpp); all run inside saveAll's transaction.
    void applyJournalWrite(const ImapSettingsWrite &write, const std::vector<ClientRecord> &records);
    void storeRecoverySnapshot(const QString &recordId);
    void writeRecord(const ClientRecord &record, const SaveAllOptions &options,
                     const std::vector<const ImapSettingsWrite *> &journalWrites);

    QString _path;
    LocalChangeEvents _changes; // first: the stream exists before the file is opened
    LocalCipher _cipher;
    Clock *_clock;
    RandomSource *_random;
    Database _db;
    std::optional<SyncOperationGate> _gate;
};

} // namespace veltrano
