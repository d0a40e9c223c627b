#pragma once
// The attachment_blobs table: the bytes of draft attachments, once per
// attachment id, as sealed base64 text. Every read checks length and SHA-256
// against the DraftAttachment that asks, so a damaged or substituted blob is
// never handed out as the attachment. Writes run inside the caller's
// transaction.

#include "domain/draft_attachment.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace veltrano {

class Database;
class DraftSealer;

struct AttachmentUsage {
    std::int64_t files = 0;
    std::int64_t bytes = 0;

    bool operator==(const AttachmentUsage &) const = default;
};

struct AttachmentCleanup {
    std::int64_t bytes = 0; // freed
    std::int64_t files = 0; // deleted
    bool skipped = false;   // the reference scan was refused; nothing deleted

    bool operator==(const AttachmentCleanup &) const = default;
};

class DraftAttachmentBlobs {
public:
    // The bound on the file's growth: blobs live in the database itself.
    static constexpr std::int64_t maxStoredBytes = 104'857'600; // 100 MiB
    static constexpr std::int64_t maxStoredFiles = 1'000;
    static constexpr std::int64_t cleanupGraceMs = 86'400'000; // 24 h
    static constexpr int cleanupScanLimit = 1'000;
    static constexpr int cleanupDeleteLimit = 200;

    DraftAttachmentBlobs(Database &db, const DraftSealer &sealer) : _db(db), _sealer(sealer) {}

    // The stored byte count of the blob with this id, if any.
    std::optional<std::int64_t> storedSize(const QString &id);
    // A blob is stored for the attachment: same id and exactly its size.
    bool has(const DraftAttachment &attachment) { return storedSize(attachment.id()) == attachment.size(); }
    AttachmentUsage usage();

    // StateError "Local attachment storage limit reached." when `files` more
    // blobs of `bytes` in all would pass 1,000 blobs or 100 MiB.
    void requireRoom(std::int64_t files, std::int64_t bytes);
    // Stores the bytes under the attachment's id; with `keepExisting` a row
    // already holding that id stays as it is.
    void insert(const DraftAttachment &attachment, const QByteArray &bytes, std::int64_t createdAtMs,
                bool keepExisting);
    // A copy of the stored bytes after checking them: StateError "Attachment
    // needs to be downloaded." when no row has the id, "Attachment content
    // did not match the draft." when its bytes are not the attachment's.
    QByteArray read(const DraftAttachment &attachment);
    // Deletes, oldest first (ties by id), up to 200 blobs that no id in
    // `referenced` names, among the 1,000 oldest created at or before
    // `cutoffMs`.
    AttachmentCleanup deleteUnreferenced(const QSet<QString> &referenced, std::int64_t cutoffMs);

private:
    Database &_db;
    const DraftSealer &_sealer;
};

} // namespace veltrano
