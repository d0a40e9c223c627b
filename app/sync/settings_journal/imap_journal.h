#pragma once
// The local copy of one setting's history of sealed records (one key): every
// record seen or written, the ids written here that the mailbox does not hold
// yet, and the mailbox checkpoint read so far. Stored as one JSON text
// through functions of the owner (normally a settings-store meta key written
// with compare-and-set):
//   {"v":1,"records":{id: envelope, ...},"pending":[ids],
//    "uidValidity": n >= 1 or null,"lastUid": n >= 0}
//
// Invariants after every load and commit: every pending id is a record;
// every record is stored under its own id; every parent exists and carries
// history ("setting" = "signature"); parents form no cycle; at most 4,096
// records, 8,192 characters each, 4 MiB in all. Heads are the history
// records no record names as a parent; two or more heads are a conflict.
//
// Every change is built on copies and swapped in only after the store took
// the new text, so a failure leaves the object and the stored text as they
// were. load, queue, ingest and synchronize exclude each other on one object.

#include "core/json.h"
#include "platform/random_source.h"
#include "sync/mailbox_key/imap_experiment.h"
#include "mail/settings/imap_test_changes.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace veltrano {

class ImapJournal {
public:
    using ReadState = std::function<std::optional<QString>()>;
    using WriteState = std::function<void(const QString &text)>;
    // Writes `next` only when the stored text is still `expected` (nothing =
    // absent); otherwise throws (SyncMetaConflict) and writes nothing.
    using CompareAndWriteState = std::function<void(const std::optional<QString> &expected, const QString &next)>;
    using Upload = std::function<QCoro::Task<void>(QString envelope)>;

    // Empty and unloaded. `random` (ids and nonces of queued records) must
    // outlive the journal.
    ImapJournal(ImapExperiment key, ReadState readState, WriteState writeState,
                CompareAndWriteState compareAndWriteState = {}, RandomSource &random = RandomSource::secure());

    QCoro::Task<void> load();

    // Deep copies, in the journal's order.
    std::vector<json::Json> records() const;
    std::vector<json::Json> heads() const;
    int pendingCount() const { return int(_contents.pending.size()); }
    std::optional<std::int64_t> uidValidity() const { return _contents.uidValidity; }
    std::int64_t lastUid() const { return _contents.lastUid; }
    // The text this object last read or wrote; nothing before that.
    const std::optional<QString> &savedState() const { return _savedState; }

    // Seals `payload` on top of the heads and stores it as pending. With
    // several heads the caller names all of them in `resolveHeads`.
    QCoro::Task<void> queue(QString payload, std::optional<QSet<QString>> resolveHeads = std::nullopt);
    // Takes in envelopes read from the mailbox and moves the checkpoint.
    QCoro::Task<void> ingest(QStringList envelopes, ImapTestChanges changes);
    // Reads what is new, uploads what is pending, and reads again when
    // something was uploaded.
    QCoro::Task<void> synchronize(ImapTestPageReader fetch, Upload upload, ImapTestCanContinue canContinue = {});

private:
    struct Entry {
        QString id;
        QString envelope;
        json::Json record;
    };
    struct Contents {
        std::vector<Entry> entries;
        QStringList pending;
        std::optional<std::int64_t> uidValidity;
        std::int64_t lastUid = 0;
    };
    class Exclusive;

    void commit(Contents next);
    QString stateText(const Contents &contents) const;
    QStringList headIds() const;
    void ingestHere(const QStringList &envelopes, const ImapTestChanges &changes);
    QCoro::Task<void> receive(const ImapTestPageReader &fetch, const ImapTestCanContinue &canContinue);

    ImapExperiment _key;
    ReadState _readState;
    WriteState _writeState;
    CompareAndWriteState _compareAndWriteState;
    RandomSource *_random;
    Contents _contents;
    std::optional<QString> _savedState;
    bool _updating = false;
};

} // namespace veltrano
