/*
 * Moves a draft's pending provider edit into a sealed row of provider_draft_uploads, then, after
 * the uploader returns, replaces that row with a sealed row of provider_draft_receipts. _uploadRow
 * reads a row's plain columns and readRow opens and validates its sealed JSON.
 * requireCurrentSource checks a staged upload against the draft's route, its stored revision and
 * the outbox before staging, before sending and again in each closing transaction. Callers stage
 * with prepareProviderEdit before runProviderUpload; uploadNextProviderEdit runs both in that
 * order. pendingProviderUploads lists the staged rows of one mailbox in queue order.
 */
#include "sync/provider_drafts/provider_draft_queue.h"

#include "core/async/worker.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/sqlite.h"
#include "data/drafts/draft_sealer.h"
#include "domain/draft_changed.h"
#include "mail/drafts/graph_draft_envelope.h"
#include "mail/drafts/provider_draft_mime.h"
#include "mail/gateway/mail_gateway.h"
#include "mail/gateway/mail_provider.h"

#include <QHash>
#include <QSet>

namespace veltrano {

namespace {

// Each seal and open passes one of these table names with the row's revision and payloadColumn, so
// a payload opens only under the table, revision and column it was sealed with.
const QString uploadsTable = QStringLiteral("provider_draft_uploads");
const QString receiptsTable = QStringLiteral("provider_draft_receipts");
const QString payloadColumn = QStringLiteral("payload");
// Largest unsigned 32-bit value; receipt UIDs outside 1..maxUid are left out of the distinct set,
// which makes the receipt fail its check.
constexpr std::int64_t maxUid = 4'294'967'295;
// A receipt naming more UIDs than this is refused.
constexpr qsizetype maxReceiptUids = 10;
// Staged uploads one pass takes on.
constexpr qsizetype uploadBatch = 10;

// Whether the Graph snapshot of the upload would exceed what the envelope
// takes, measured as the envelope measures it (the upload JSON's UTF-8).
bool exceedsGraphSnapshot(const ProviderDraftUpload &upload)
{
    // The comparison is strict, so a snapshot of exactly maxJsonBytes is still accepted.
    return upload.encode().toUtf8().size() > GraphDraftEnvelope::maxJsonBytes;
}

} // namespace

// The lambda holds the gateway by reference, so the gateway must outlive the returned Uploader and
// every task it starts.
ProviderDraftQueue::Uploader ProviderDraftQueue::uploaderOf(gateway::MailGateway &gateway)
{
    return [&gateway](ClientAccount account, ProviderDraftTarget target,
                      ProviderDraftUpload upload) -> QCoro::Task<ProviderDraftReceipt> {
        auto running = gateway.uploadProviderDraft(std::move(account), std::move(target), std::move(upload));
        co_return co_await std::move(running);
    };
}

// Reads the first row whose `column` equals `value`, leaving the payload sealed; the value is
// bound as a parameter and only the column name is spliced into the SQL. Gives nothing when no row
// matches.
std::optional<ProviderDraftQueue::Row> ProviderDraftQueue::_uploadRow(const QString &column, const QString &value)
{
    // `column` is one of our two literal names, never outside text.
    auto select = _drafts.providerLedger().database().prepare(
        QStringLiteral("SELECT revision, draft_id, source_revision, bytes, payload FROM provider_draft_uploads WHERE %1 = ?1")
            .arg(quoteIdentifier(column)));
    select.bindAll(value);
    if (!select.step())
        return std::nullopt;
    return Row{select.text(0), select.text(1), select.integer(2), select.integer(3), select.text(4)};
}

// Opens the sealed payload, requires version 1 JSON whose localId and sourceRevision equal the
// row's own columns, then decodes the target and upload. A payload copied into another row
// therefore fails, either when it is opened under the wrong revision or in the key checks.
StagedProviderUpload ProviderDraftQueue::readRow(const QString &table, const QString &revision, const QString &localId,
                                                 std::int64_t sourceRevision, const QString &sealedPayload)
{
    const QString invalid = QStringLiteral("Invalid provider upload state.");
    const QString text = _drafts.providerLedger().sealer().open(table, revision, payloadColumn, sealedPayload);
    json::Json row;
    // Any parse failure becomes the single generic message, so callers see one error for every
    // malformed payload.
    try {
        row = json::parse(text);
    } catch (const FormatError &) {
        throw FormatError(invalid);
    }
    const json::Json &version = json::memberOrNull(row, "v");
    const json::Json &rowLocalId = json::memberOrNull(row, "localId");
    const json::Json &rowSource = json::memberOrNull(row, "sourceRevision");
    const json::Json &target = json::memberOrNull(row, "target");
    const json::Json &upload = json::memberOrNull(row, "upload");
    // Types are tested before values, so "v": 2, "v": "1" or a missing key all end in the same
    // FormatError.
    if (!row.is_object() || !version.is_number_integer() || version != 1 || !rowLocalId.is_string() ||
        json::toQString(rowLocalId) != localId || !rowSource.is_number_integer() ||
        rowSource.get<std::int64_t>() != sourceRevision || !target.is_string() || !upload.is_string())
        throw FormatError(invalid);
    ProviderDraftTarget decodedTarget = ProviderDraftTarget::decode(json::toQString(target));
    ProviderDraftUpload decodedUpload = ProviderDraftUpload::decode(json::toQString(upload));
    // The upload must name the row's own revision, and the target and upload must agree on the
    // mailbox.
    if (decodedTarget.mailbox() != decodedUpload.mailbox() || decodedUpload.revision() != revision)
        throw FormatError(QStringLiteral("Provider upload identity mismatch."));
    return StagedProviderUpload{localId, sourceRevision, std::move(decodedTarget), std::move(decodedUpload)};
}

// Throws DraftChanged unless the staged upload matches the route's target and draft id and either
// equals the route's state or is an ancestor of it. The route's sourceRevision must also be the
// drafts table's revision, and the draft must have no outbox entry.
void ProviderDraftQueue::requireCurrentSource(const StagedProviderUpload &staged)
{
    ProviderDraftLedger &ledger = _drafts.providerLedger();
    const std::optional<ProviderDraftRoute> route = ledger.readRoute(staged.localId);
    const std::optional<SqlValue> stored =
        ledger.database().scalar(QStringLiteral("SELECT revision FROM drafts WHERE id = ?1"), staged.localId);
    // A missing row or a non-integer revision gives a null pointer, and both branches below refuse
    // that.
    const std::int64_t *storedRevision = stored ? std::get_if<std::int64_t>(&*stored) : nullptr;
    const bool outbox = _drafts.hasPending(staged.localId);
    if (!route) {
        // Staged by an older format before the draft had a route.
        if (!storedRevision || *storedRevision != staged.sourceRevision || outbox)
            throw DraftChanged(
                QStringLiteral("Local draft changed. Reconcile the prepared provider snapshot before continuing."));
        return;
    }
    // An upload with no clock gives no order, so neither sameState nor descendant can hold and the
    // check below throws.
    const std::optional<DraftClock> &clock = staged.upload.clock();
    const std::optional<DraftClockOrder> order =
        clock ? std::optional(route->clock.compare(*clock)) : std::nullopt;
    const bool sameState = order == DraftClockOrder::equal && route->revision == staged.upload.revision() &&
                           route->sourceRevision == staged.sourceRevision;
    // Saved again after staging: the staged revision is an ancestor.
    const bool descendant = order == DraftClockOrder::after && staged.sourceRevision < route->sourceRevision;
    if (route->target.encode() != staged.target.encode() || route->draftId != staged.upload.draftId() ||
        !(sameState || descendant) || !storedRevision || *storedRevision != route->sourceRevision || outbox)
        throw DraftChanged(QStringLiteral("Prepared provider edit no longer belongs to this route."));
}

// Returns an upload already waiting, after checking it, or builds one from the pending edit and,
// in one transaction, inserts it and deletes the edit. Gives nothing when the draft has neither.
QCoro::Task<std::optional<ProviderDraftUpload>> ProviderDraftQueue::prepareProviderEdit(QString localId,
                                                                                        ClientAccount account)
{
    ProviderDraftLedger &ledger = _drafts.providerLedger();
    Database &db = ledger.database();
    const std::optional<ProviderDraftRoute> route = ledger.readRoute(localId);
    // A draft without a route, or one routed to another account's mailbox, is refused before
    // anything is read.
    if (!route || route->target.mailbox() != account.draftMailbox())
        throw StateError(QStringLiteral("Choose the original mailbox for this provider draft."));

    // Nothing new is staged while one upload waits.
    if (const std::optional<Row> staged = _uploadRow(QStringLiteral("draft_id"), localId)) {
        // Returning the waiting row lets a retry resend the same revision instead of staging a
        // second one.
        const StagedProviderUpload upload =
            readRow(uploadsTable, staged->revision, staged->localId, staged->sourceRevision, staged->payload);
        requireCurrentSource(upload);
        co_return upload.upload;
    }

    const std::optional<ProviderDraftLedger::EditRow> editRow = ledger.editRow(localId);
    if (!editRow)
        co_return std::nullopt;
    // The edit's sealed text is kept so that the closing transaction can tell whether the edit was
    // rewritten during the awaits.
    const std::int64_t editBytes = editRow->bytes;
    const QString editPayload = editRow->payload;
    const ProviderEditRecord edit = ledger.readEdit(localId, editBytes, editPayload);

    // Attachment bytes are read one at a time and keyed by attachment id; a deletion carries no
    // attachments.
    QHash<QString, QByteArray> attachmentBytes;
    if (!edit.deleted) {
        for (const DraftAttachment &attachment : edit.draft.attachments()) {
            auto reading = _drafts.readAttachment(attachment);
            attachmentBytes.insert(attachment.id(), co_await std::move(reading));
        }
    }
    // A deletion is built as a deletion draft from the edit's mailbox, revision and timestamp
    // instead of the edited content.
    const Draft draft = edit.deleted ? ProviderDraftLedger::deletionDraft(localId, edit.target.mailbox(),
                                                                          edit.draft.revision(), edit.draft.updatedAt())
                                     : edit.draft;
    // Building and hashing up to 16 MiB is CPU work; the draft may be saved
    // meanwhile, which the closing transaction notices.
    auto preparing = async::runOnWorker(
        [](Draft draft, ClientAccount account, QHash<QString, QByteArray> bytes, DraftClock clock, QString draftId,
           QStringList parents, QString revision) {
            return ProviderDraftMime::prepare(draft, account, bytes, clock, draftId, parents, revision);
        },
        draft, account, attachmentBytes, edit.clock, edit.draftId, edit.parents, edit.revision);
    ProviderDraftUpload upload = co_await std::move(preparing);
    // For deletions the prepared message is wrapped as a deleted upload after it is built.
    if (edit.deleted)
        upload = ProviderDraftUpload::deleted(upload);
    // Graph takes a snapshot of at most 1 MiB; staging a larger one would
    // hold the draft's deletion behind an upload that can never finish.
    if (gateway::isGraph(account) && exceedsGraphSnapshot(upload))
        throw ProviderDraftTooLarge();

    // Inserting the staged row and deleting the edit commit together, so any throw in here leaves
    // the edit pending and nothing staged.
    ledger.transaction([&] {
        // Every seal has a fresh nonce: any rewrite of the edit shows here.
        const std::optional<ProviderDraftLedger::EditRow> current = ledger.editRow(localId);
        if (!current || current->payload != editPayload)
            throw DraftChanged(QStringLiteral("Draft changed while its upload was prepared."));
        // Re-reading the same text gives the record that the committed row describes; the source
        // revision and target below come from it.
        const ProviderEditRecord again = ledger.readEdit(localId, editBytes, editPayload);

        json::Json row = json::Json::object();
        row["v"] = 1;
        row["localId"] = json::fromQString(localId);
        row["sourceRevision"] = again.draft.revision();
        row["target"] = json::fromQString(again.target.encode());
        row["upload"] = json::fromQString(upload.encode());
        const QByteArray text = json::dump(row);
        // The upload JSON's size is added to the draft's current usage and compared with the
        // shared limit before anything is written.
        if (ledger.usage(localId).bytes + text.size() > ProviderDraftLedger::maxPendingBytes)
            throw StateError(QStringLiteral("Provider upload storage is full. Pending edit retained."));
        // The bytes column records the plain JSON size, not the sealed size.
        db.run(QStringLiteral("INSERT INTO provider_draft_uploads (revision, draft_id, source_revision, bytes, payload) "
                              "VALUES (?1, ?2, ?3, ?4, ?5)"),
               upload.revision(), localId, again.draft.revision(), std::int64_t(text.size()),
               ledger.sealer().seal(uploadsTable, upload.revision(), payloadColumn, QString::fromUtf8(text)));
        db.run(QStringLiteral("DELETE FROM provider_draft_edits WHERE id = ?1"), localId);
    });
    co_return upload;
}

// Requires an existing staged row to pass readRow and keep the same mailbox. It then rewrites only
// the "target" key of its JSON and reseals it under the same revision, leaving the revision column
// and other keys unchanged. Does nothing when the draft has nothing staged.
void ProviderDraftQueue::retargetStaged(const QString &localId, const ProviderDraftTarget &target)
{
    const std::optional<Row> row = _uploadRow(QStringLiteral("draft_id"), localId);
    if (!row)
        return;
    ProviderDraftLedger &ledger = _drafts.providerLedger();
    const StagedProviderUpload staged = readRow(uploadsTable, row->revision, row->localId, row->sourceRevision, row->payload);
    if (staged.target.mailbox() != target.mailbox())
        throw StateError(QStringLiteral("Choose the original mailbox for this provider draft."));
    json::Json object = json::parse(ledger.sealer().open(uploadsTable, row->revision, payloadColumn, row->payload));
    object["target"] = json::fromQString(target.encode());
    const QByteArray text = json::dump(object);
    ledger.database().run(
        QStringLiteral("UPDATE provider_draft_uploads SET bytes = ?1, payload = ?2 WHERE revision = ?3"),
        std::int64_t(text.size()), ledger.sealer().seal(uploadsTable, row->revision, payloadColumn, QString::fromUtf8(text)),
        row->revision);
}

// Adds the refused key to the staged JSON in its own transaction, but only when the row still has
// the sealed text the caller read.
void ProviderDraftQueue::_markTooLarge(const Row &row)
{
    ProviderDraftLedger &ledger = _drafts.providerLedger();
    ledger.transaction([&] {
        const std::optional<Row> current = _uploadRow(QStringLiteral("revision"), row.revision);
        if (!current || current->payload != row.payload)
            return; // changed meanwhile: the next attempt reads it afresh
        json::Json object = json::parse(ledger.sealer().open(uploadsTable, row.revision, payloadColumn, row.payload));
        object[std::string(ProviderDraftLedger::refusedKey)] = std::string(ProviderDraftLedger::refusedTooLarge);
        const QByteArray text = json::dump(object);
        ledger.database().run(
            QStringLiteral("UPDATE provider_draft_uploads SET bytes = ?1, payload = ?2 WHERE revision = ?3"),
            std::int64_t(text.size()), ledger.sealer().seal(uploadsTable, row.revision, payloadColumn, QString::fromUtf8(text)),
            row.revision);
    });
}

// Checks the staged row before sending, awaits the uploader outside any transaction, then in one
// transaction checks the row and receipt again, inserts the receipt row and deletes the staged
// row. Any refusal leaves the staged row for a later retry.
QCoro::Task<ProviderDraftReceipt> ProviderDraftQueue::runProviderUpload(QString revision, ClientAccount account,
                                                                        Uploader upload)
{
    ProviderDraftLedger &ledger = _drafts.providerLedger();
    Database &db = ledger.database();
    const std::optional<Row> row = _uploadRow(QStringLiteral("revision"), revision);
    if (!row)
        throw StateError(QStringLiteral("Prepared provider upload not found."));
    const StagedProviderUpload staged = readRow(uploadsTable, row->revision, row->localId, row->sourceRevision, row->payload);
    requireCurrentSource(staged);
    // An oversized Graph snapshot is marked refused and then thrown; the staged row stays, so a
    // deletion may replace it.
    if (gateway::isGraph(account) && exceedsGraphSnapshot(staged.upload)) {
        _markTooLarge(*row);
        throw ProviderDraftTooLarge();
    }

    auto sending = upload(account, staged.target, staged.upload);
    ProviderDraftReceipt receipt = co_await std::move(sending);

    ledger.transaction([&] {
        // The draft may have been saved during the upload, so its route is checked again before
        // the receipt is recorded.
        requireCurrentSource(staged);
        const std::optional<Row> current = _uploadRow(QStringLiteral("revision"), revision);
        if (!current || current->payload != row->payload)
            throw StateError(QStringLiteral("Prepared upload changed during verification."));
        // Example: UIDs {5, 5} give one distinct value for two entries, and {0} gives none for
        // one, so both receipts are refused below.
        QSet<std::int64_t> distinct;
        for (std::int64_t uid : receipt.uids) {
            if (uid >= 1 && uid <= maxUid)
                distinct.insert(uid);
        }
        if (receipt.target.encode() != staged.target.encode() || receipt.uids.isEmpty() ||
            receipt.uids.size() > maxReceiptUids || distinct.size() != receipt.uids.size())
            throw StateError(QStringLiteral("Provider upload receipt does not match its destination."));

        // The receipt JSON is the staged JSON plus "uids" in the receipt's order.
        json::Json object = json::parse(ledger.sealer().open(uploadsTable, revision, payloadColumn, row->payload));
        object["uids"] = json::Json::array();
        for (std::int64_t uid : receipt.uids)
            object["uids"].push_back(uid);
        const QByteArray text = json::dump(object);
        // The staged row's bytes are subtracted because that row is deleted in this transaction.
        // Example: usage 900, staged row 300 and receipt text 320 give 920 to compare with the
        // limit.
        if (ledger.usage().bytes - row->bytes + text.size() > ProviderDraftLedger::maxPendingBytes)
            throw StateError(QStringLiteral("Provider receipt storage is full. Upload retained."));
        // The receipt is sealed under receiptsTable with the same revision, so it has to be opened
        // under that table.
        db.run(QStringLiteral("INSERT INTO provider_draft_receipts (revision, draft_id, source_revision, bytes, payload) "
                              "VALUES (?1, ?2, ?3, ?4, ?5)"),
               revision, row->localId, row->sourceRevision, std::int64_t(text.size()),
               ledger.sealer().seal(receiptsTable, revision, payloadColumn, QString::fromUtf8(text)));
        db.run(QStringLiteral("DELETE FROM provider_draft_uploads WHERE revision = ?1"), revision);
    });
    co_return receipt;
}

QCoro::Task<ProviderDraftReceipt> ProviderDraftQueue::runProviderUpload(QString revision, ClientAccount account,
                                                                        gateway::MailGateway &gateway)
{
    auto running = runProviderUpload(std::move(revision), std::move(account), uploaderOf(gateway));
    co_return co_await std::move(running);
}

// Gives nothing when prepareProviderEdit has nothing; otherwise uploads whatever revision it gave,
// which may be one staged earlier.
QCoro::Task<std::optional<ProviderDraftReceipt>>
ProviderDraftQueue::uploadNextProviderEdit(QString localId, ClientAccount account, Uploader upload)
{
    auto preparing = prepareProviderEdit(localId, account);
    const std::optional<ProviderDraftUpload> prepared = co_await std::move(preparing);
    if (!prepared)
        co_return std::nullopt;
    auto running = runProviderUpload(prepared->revision(), std::move(account), std::move(upload));
    co_return co_await std::move(running);
}

QCoro::Task<std::optional<ProviderDraftReceipt>>
ProviderDraftQueue::uploadNextProviderEdit(QString localId, ClientAccount account, gateway::MailGateway &gateway)
{
    auto running = uploadNextProviderEdit(std::move(localId), std::move(account), uploaderOf(gateway));
    co_return co_await std::move(running);
}

QList<StagedProviderUpload> ProviderDraftQueue::pendingProviderUploads(const DraftMailbox &mailbox)
{
    // A staged upload is made only from an edit of its draft's route, and a
    // route keeps its mailbox: the route (small, and cached) tells each
    // row's account, so the payloads of other accounts stay sealed. A row
    // without a readable route (staged by an older format) is opened to
    // learn its account. Rows are opened in queue order, one at a time,
    // until the batch of the mailbox is full.
    ProviderDraftLedger &ledger = _drafts.providerLedger();
    // All queued keys are collected and the statement is finished before any row is reread or
    // opened.
    QList<std::pair<QString, QString>> queued; // revision, local id
    {
        auto select = ledger.database().prepare(
            QStringLiteral("SELECT revision, draft_id FROM provider_draft_uploads ORDER BY rowid"));
        while (select.step())
            queued.append({select.text(0), select.text(1)});
    }
    QList<StagedProviderUpload> uploads;
    for (const auto &[revision, localId] : std::as_const(queued)) {
        // A route naming another mailbox skips the row unopened; a row without a route falls
        // through and is opened.
        if (const std::optional<DraftMailbox> owner = ledger.routedMailbox(localId); owner && *owner != mailbox)
            continue;
        // A row deleted after the scan is skipped.
        const std::optional<Row> row = _uploadRow(QStringLiteral("revision"), revision);
        if (!row)
            continue;
        StagedProviderUpload staged =
            readRow(uploadsTable, row->revision, row->localId, row->sourceRevision, row->payload);
        // The decoded target decides in the end, which covers rows that had no route.
        if (staged.target.mailbox() != mailbox)
            continue;
        uploads.append(std::move(staged));
        // Stops once uploadBatch uploads of this mailbox are collected; skipped rows do not count
        // toward it.
        if (uploads.size() == uploadBatch)
            break;
    }
    return uploads;
}

} // namespace veltrano
