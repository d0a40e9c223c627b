/*
 * Keeps draft attachment bytes in attachment_blobs as base64 text sealed by DraftSealer, keyed by
 * attachment id. Reads open the seal, decode it, and check length and SHA-256 hex against the
 * DraftAttachment. usage() sums the rows so requireRoom() can test whether more files and bytes
 * still fit the limits. deleteUnreferenced() removes old unreferenced rows in bounded batches.
 */
#include "data/drafts/draft_attachment_blobs.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/sqlite.h"
#include "data/drafts/draft_sealer.h"

#include <utility>
#include <vector>

namespace veltrano {

namespace {

const QString table = QStringLiteral("attachment_blobs");
const QString dataColumn = QStringLiteral("data");

[[noreturn]] void contentMismatch() { throw StateError(QStringLiteral("Attachment content did not match the draft.")); }

} // namespace

// The value is the `bytes` column, the plaintext length insert() wrote, not the length of the
// sealed text.
std::optional<std::int64_t> DraftAttachmentBlobs::storedSize(const QString &id)
{
    auto select = _db.prepare(QStringLiteral("SELECT bytes FROM attachment_blobs WHERE id = ?1"));
    select.bindAll(id);
    if (!select.step())
        return std::nullopt;
    return select.integer(0);
}

AttachmentUsage DraftAttachmentBlobs::usage()
{
    // COALESCE turns the null SUM of an empty table into 0, so no rows reads as {0, 0}.
    auto select = _db.prepare(QStringLiteral("SELECT COUNT(*), COALESCE(SUM(bytes), 0) FROM attachment_blobs"));
    select.step();
    return {select.integer(0), select.integer(1)};
}

void DraftAttachmentBlobs::requireRoom(std::int64_t files, std::int64_t bytes)
{
    const AttachmentUsage stored = usage();
    // With 999 files stored, adding 2 gives 1,001 and throws; reaching a limit exactly passes.
    if (stored.bytes + bytes > maxStoredBytes || stored.files + files > maxStoredFiles)
        throw StateError(QStringLiteral("Local attachment storage limit reached."));
}

void DraftAttachmentBlobs::insert(const DraftAttachment &attachment, const QByteArray &bytes, std::int64_t createdAtMs,
                                  bool keepExisting)
{
    const QString sealed = _sealer.seal(table, attachment.id(), dataColumn, encoding::base64Encode(bytes));
    // OR IGNORE leaves a row already holding the id as it was; without keepExisting the plain
    // INSERT is run.
    _db.run(QStringLiteral("INSERT %1 INTO attachment_blobs (id, bytes, data, created_at) VALUES (?1, ?2, ?3, ?4)")
                .arg(keepExisting ? QStringLiteral("OR IGNORE") : QString()),
            attachment.id(), std::int64_t(bytes.size()), sealed, createdAtMs);
}

QByteArray DraftAttachmentBlobs::read(const DraftAttachment &attachment)
{
    // The statement lives only in this block, so it is released before the text is opened and
    // checked.
    std::optional<QString> sealed;
    {
        auto select = _db.prepare(QStringLiteral("SELECT data FROM attachment_blobs WHERE id = ?1"));
        select.bindAll(attachment.id());
        if (select.step())
            sealed = select.text(0);
    }
    if (!sealed)
        throw StateError(QStringLiteral("Attachment needs to be downloaded."));
    const QString text = _sealer.open(table, attachment.id(), dataColumn, *sealed);
    QByteArray bytes;
    try {
        bytes = encoding::base64Decode(QStringView(text));
    } catch (const FormatError &) {
        contentMismatch(); // damaged inside a valid seal: not this attachment's bytes
    }
    // The size is compared first, so a blob of the wrong length fails without being hashed.
    if (bytes.size() != attachment.size() ||
        encoding::hexEncode(crypto::sha256(bytes)) != attachment.sha256())
        contentMismatch();
    return bytes;
}

AttachmentCleanup DraftAttachmentBlobs::deleteUnreferenced(const QSet<QString> &referenced, std::int64_t cutoffMs)
{
    // Ids are collected and the select closed before any delete, so rows are not removed mid-scan.
    std::vector<std::pair<QString, std::int64_t>> candidates;
    {
        auto select = _db.prepare(QStringLiteral("SELECT id, bytes FROM attachment_blobs WHERE created_at <= ?1 "
                                                 "ORDER BY created_at, id LIMIT ?2"));
        select.bindAll(cutoffMs, cleanupScanLimit);
        while (select.step())
            candidates.emplace_back(select.text(0), select.integer(1));
    }
    AttachmentCleanup result;
    auto remove = _db.prepare(QStringLiteral("DELETE FROM attachment_blobs WHERE id = ?1"));
    for (const auto &[id, size] : candidates) {
        // Referenced ids are skipped without counting: 1,000 referenced candidates delete nothing.
        if (result.files == cleanupDeleteLimit)
            break;
        if (referenced.contains(id))
            continue;
        remove.bindAll(id);
        remove.run();
        // The reset lets one prepared statement be rebound for each id.
        remove.reset();
        result.bytes += size;
        ++result.files;
    }
    return result;
}

} // namespace veltrano

