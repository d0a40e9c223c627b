#pragma once
// The device outbox of the drafts database: one row per save of a draft
// that is not mirrored to the provider, holding a snapshot of the saved
// draft. Rows are only appended here; enrolling the draft into provider
// mirroring removes them.
//
// Snapshot JSON (sealed), every value a string, keys in this order:
//   "to", "cc", "bcc", "draftFormat" ("4"), "replyContext" (ReplyContext
//   JSON text), "attachments" (attachment list JSON text), "subject",
//   "body", "revision" (decimal), "updatedAt" (as drafts.updated_at)

#include <QSet>
#include <QString>

#include <cstdint>

namespace veltrano {

class Database;
class Draft;
class DraftSealer;

class DraftOutbox {
public:
    DraftOutbox(Database &db, const DraftSealer &sealer) : _db(db), _sealer(sealer) {}

    // Inside the caller's transaction: the snapshot of `saved` (the draft as
    // stored by this save) under `changeId`, with the revision stored before.
    void append(const QString &changeId, const Draft &saved, std::int64_t baseRevision);
    bool hasPending(const QString &draftId);
    // Adds the attachment ids of every snapshot. A snapshot that is not an
    // object, or whose "attachments" is neither a string nor absent (null),
    // is the FormatError "Invalid pending draft snapshot.".
    void collectAttachmentIds(QSet<QString> &ids);

private:
    Database &_db;
    const DraftSealer &_sealer;
};

} // namespace veltrano
