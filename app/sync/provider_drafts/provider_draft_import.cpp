/*
 * Adopts provider drafts and provider deletions into the local drafts database. Each public call
 * first checks that the upload is the index's single verified head and hashes its message. It then
 * runs the matching private routine inside one provider-ledger transaction and sends a local
 * change notice only after that, and only when something was written. Routes are found through a
 * cached directory keyed by provider draft id and mailbox. The cache is extended from the routes
 * table by rowid and rebuilt once when an entry turns out stale. Every taken or confirmed version
 * ends in _confirm, whose sealed fingerprint _matchesKnownProviderMessage later reads back after
 * staged uploads and receipts.
 */
#include "sync/provider_drafts/provider_draft_import.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/json.h"
#include "domain/draft_changed.h"
#include "sync/provider_drafts/provider_draft_queue.h"

#include <QRegularExpression>

#include <utility>

namespace veltrano {

namespace {

const QString importsTable = QStringLiteral("provider_draft_imports");
const QString payloadColumn = QStringLiteral("payload");

QString messageFingerprint(const ProviderDraftUpload &upload)
{
    // 64 hex characters of SHA-256 over the message's UTF-8 bytes, the form the fingerprint check
    // in _matchesKnownProviderMessage requires.
    return encoding::hexEncode(crypto::sha256(upload.message().toUtf8()));
}

// The one head the index holds for the upload's draft, when the upload is
// exactly that head: same mailbox, marker, clock, parents and deletion
// state. Anything else is not a version this device may take.
bool isVerifiedHead(const ProviderDraftIndex &index, const ProviderDraftUpload &upload, bool deletion)
{
    // Refusing an upload without a clock here is what lets the later `*upload.clock()` calls
    // dereference it.
    const std::optional<DraftClock> &clock = upload.clock();
    if (!clock || index.target().mailbox() != upload.mailbox())
        return false;
    const QList<ProviderDraftRevision> *heads = index.headsOf(upload.draftId());
    // A draft unknown to the index (null) or one with several heads (unmerged branches) is
    // refused.
    if (!heads || heads->size() != 1)
        return false;
    const ProviderDraftRevision &head = heads->front();
    // Clocks are compared by their encoding, and parents by their comma-joined order. Parents
    // ["a","b"] give "a,b", and ["b","a"] give "b,a", so the same parents listed in another order
    // do not match.
    if (head.revision() != upload.revision() || !head.clock() || head.clock()->encode() != clock->encode() ||
        head.parents().join(u',') != upload.parents().join(u','))
        return false;
    const bool uploadDeleted = upload.isDeleted();
    // Deletion mode needs both sides deleted. Draft mode needs neither side deleted.
    return deletion ? uploadDeleted && head.deleted() : !uploadDeleted && !head.deleted();
}

} // namespace

QString ProviderDraftImport::adoptedLocalId(const DraftMailbox &mailbox, const QString &draftId)
{
    // The NUL keeps the mailbox text and the draft id apart in the hashed input. The 16 bytes
    // become 32 hex characters, so the id is 9 + 32 = 41 characters long.
    const QString text = mailbox.encode() + QChar(u'\0') + draftId;
    return QStringLiteral("provider-") + encoding::hexEncode(crypto::sha256(text.toUtf8()).first(16));
}

QCoro::Task<Draft> ProviderDraftImport::adoptProviderDraft(ProviderDraftIndex index, ProviderDraftContents contents)
{
    // The check runs before the transaction opens, so a refusal here touches no table.
    if (!isVerifiedHead(index, contents.upload, false))
        throw StateError(QStringLiteral("Choose an unambiguous verified provider draft."));
    const QString fingerprint = messageFingerprint(contents.upload);
    bool written = false;
    std::optional<Draft> adopted;
    // `written` is set inside the transaction, but the notice is sent outside it, only after the
    // transaction call has returned.
    _drafts.providerLedger().transaction([&] { adopted = _adoptDraft(index, contents, fingerprint, written); });
    if (written)
        _drafts.localChanges().notify();
    // `adopted` is always filled when the transaction returns normally, because _adoptDraft
    // returns a Draft on every path that does not throw.
    co_return *std::move(adopted);
}

QCoro::Task<bool> ProviderDraftImport::adoptProviderDeletion(ProviderDraftIndex index, ProviderDraftContents contents)
{
    if (!isVerifiedHead(index, contents.upload, true))
        throw StateError(QStringLiteral("Choose an unambiguous verified deletion."));
    const QString fingerprint = messageFingerprint(contents.upload);
    bool written = false;
    // Same shape as adoptProviderDraft. Here the private routine's result is both the notice
    // condition and the return value.
    _drafts.providerLedger().transaction([&] { written = _adoptDeletion(index, contents, fingerprint); });
    if (written)
        _drafts.localChanges().notify();
    co_return written;
}

Draft ProviderDraftImport::_adoptDraft(const ProviderDraftIndex &index, const ProviderDraftContents &contents,
                                       const QString &fingerprint, bool &written)
{
    ProviderDraftLedger &ledger = _drafts.providerLedger();
    const ProviderDraftUpload &upload = contents.upload;
    const std::optional<ProviderDraftRoute> route = _findRoute(upload);
    // An existing route keeps its own id. Otherwise the id is derived from the mailbox and the
    // provider draft id, so the same provider draft always maps to the same local id here.
    const QString localId = route ? route->id : adoptedLocalId(upload.mailbox(), upload.draftId());
    if (route) {
        // The route's destination and the stored revision must match before clocks are compared at
        // all.
        const Draft stored = _requireRouteHistory(*route, index);
        switch (upload.clock()->compare(route->clock)) {
        case DraftClockOrder::before:
            // An older provider version leaves the draft as it is and writes no fingerprint.
            return stored;
        case DraftClockOrder::equal:
            // An equal clock is accepted only with the same revision marker and a message this
            // device already knows. It then only refreshes the fingerprint.
            if (route->revision != upload.revision() || !_matchesKnownProviderMessage(localId, upload, fingerprint))
                throw StateError(QStringLiteral("Equal provider context has different content."));
            _confirm(localId, upload.revision(), fingerprint);
            return stored;
        case DraftClockOrder::concurrent:
            throw DraftChanged(QStringLiteral("The local and provider drafts have competing edits."));
        case DraftClockOrder::after:
            // A newer version is refused while the local draft has a pending edit, an edit row or
            // a prepared upload.
            if (_hasLocalWork(localId))
                throw DraftChanged(QStringLiteral("Finish the pending local upload before adopting this draft."));
            if (!route->deleted && stored.content() == contents.draft.content()) {
                // A newer revision with this device's own text (a device that
                // met a recreated Drafts folder stored the saved revision
                // again): the route takes its history, the draft keeps its
                // revision, so a composer open on it saves on top of it.
                ProviderDraftRoute moved = *route;
                moved.target = index.target();
                moved.clock = *upload.clock();
                moved.revision = upload.revision();
                ledger.writeRoute(moved);
                _confirm(localId, upload.revision(), fingerprint);
                return stored;
            }
            // A newer version with different content, or one over a deleted route, falls through
            // to the full write below.
            break;
        }
    } else {
        // There is no route, but the derived id already names a stored draft, so adopting would
        // overwrite an unrelated local draft.
        if (_drafts.storedDraft(localId))
            throw StateError(QStringLiteral("The provider draft ID is already used locally."));
        // The live-route limit applies only to drafts entering sync. A routed draft already
        // counts.
        if (ledger.liveRouteCount() >= ProviderDraftLedger::maxLiveRoutes)
            throw ProviderDraftRouteLimit();
    }
    // Attachments are checked and stored before any draft row or route is written.
    _importAttachments(contents, QStringLiteral("Local attachment storage is full. Provider draft was retained."));

    // The provider version's own time, not the time of adoption.
    const Draft next(localId, upload.mailbox(), route ? route->sourceRevision + 1 : 1, contents.draft.updatedAt(),
                     contents.draft.content());
    // The route's sourceRevision is the new local revision. For example, a route at sourceRevision
    // 4 gives draft revision 5 and route sourceRevision 5, while a new draft gets 1. A routed
    // draft keeps its writer, and a new one gets a fresh marker.
    const ProviderDraftRoute nextRoute{
        .id = localId,
        .sourceRevision = next.revision(),
        .target = index.target(),
        .draftId = upload.draftId(),
        .writer = route ? route->writer : ledger.newMarker(),
        .clock = *upload.clock(),
        .revision = upload.revision(),
        .deleted = false,
    };
    // A routed row moves only at its route's write revision, so the route
    // goes first; a new draft needs its row and binding before its route.
    if (route) {
        ledger.writeRoute(nextRoute);
        _drafts.writeStoredDraft(next);
    } else {
        _drafts.writeStoredDraft(next);
        _drafts.bindDraftMailbox(localId, upload.mailbox());
        ledger.writeRoute(nextRoute);
    }
    _confirm(localId, upload.revision(), fingerprint);
    written = true;
    // Returns the draft as read back from storage rather than the `next` value built above.
    return *_drafts.storedDraft(localId);
}

bool ProviderDraftImport::_adoptDeletion(const ProviderDraftIndex &index, const ProviderDraftContents &contents,
                                         const QString &fingerprint)
{
    const ProviderDraftUpload &upload = contents.upload;
    const std::optional<ProviderDraftRoute> route = _findRoute(upload);
    // A deletion of a provider draft this device never routed is ignored, and nothing is written.
    if (!route)
        return false;
    // Called only for its check; the returned draft is not needed for a deletion.
    _requireRouteHistory(*route, index);
    const QString competing = QStringLiteral("The local and provider drafts have competing changes.");
    switch (upload.clock()->compare(route->clock)) {
    case DraftClockOrder::before:
        return false;
    case DraftClockOrder::equal:
        // An equal clock must meet a route that is already deleted at the same marker with a known
        // message. Then only the fingerprint is refreshed.
        if (!route->deleted || route->revision != upload.revision() ||
            !_matchesKnownProviderMessage(route->id, upload, fingerprint))
            throw StateError(QStringLiteral("Equal provider context has different deletion."));
        _confirm(route->id, upload.revision(), fingerprint);
        return false;
    case DraftClockOrder::concurrent:
        throw DraftChanged(competing);
    case DraftClockOrder::after:
        // Any local pending work refuses a newer deletion with the same conflict message as a
        // concurrent one.
        if (_hasLocalWork(route->id))
            throw DraftChanged(competing);
        break;
    }
    // The deletion becomes the next local revision after the route's sourceRevision and carries
    // the provider version's time.
    const Draft deletion = ProviderDraftLedger::deletionDraft(route->id, route->target.mailbox(),
                                                              route->sourceRevision + 1, contents.draft.updatedAt());
    ProviderDraftRoute deleted = *route;
    deleted.sourceRevision = deletion.revision();
    deleted.target = index.target();
    deleted.draftId = upload.draftId();
    deleted.clock = *upload.clock();
    deleted.revision = upload.revision();
    deleted.deleted = true;
    // The route is written before the draft row, in the same order as a routed adoption.
    _drafts.providerLedger().writeRoute(deleted);
    _drafts.writeStoredDraft(deletion);
    _confirm(route->id, upload.revision(), fingerprint);
    return true;
}

namespace {

QString directoryKey(const QString &draftId, const DraftMailbox &mailbox)
{
    // The draft id comes first and the encoded mailbox follows, separated by NUL. _findRoute
    // builds its lookup key the same way.
    return draftId + QChar(u'\0') + mailbox.encode();
}

} // namespace

void ProviderDraftImport::_refreshDirectory()
{
    const std::optional<SqlValue> counted =
        _drafts.providerLedger().database().scalar(QStringLiteral("SELECT COUNT(*) FROM provider_draft_routes"));
    // A missing count is read as zero routes.
    const std::int64_t routes = counted ? std::get<std::int64_t>(*counted) : 0;
    // An unchanged row count alone is taken to mean nothing was added.
    if (_directory && _directory->routes == routes)
        return;
    // Renumbered rows (a VACUUM may do that) show as fewer added rows than
    // the count says: then every row is read again.
    // A failed read leaves no directory, so the next look reads it whole.
    std::optional<Directory> current = std::exchange(_directory, std::nullopt);
    // Tries extending the cache first, and rebuilds from rowid 0 when the counts still differ. For
    // example, a cache of 10 routes with lastRowid 12, against a table renumbered to rowids 1–11,
    // reads no rows above 12. Then 10 ≠ 11, and the directory is rebuilt.
    if (!current || !_extendDirectory(*std::move(current), routes))
        _extendDirectory(Directory{}, routes);
}

bool ProviderDraftImport::_extendDirectory(Directory directory, std::int64_t routes)
{
    ProviderDraftLedger &ledger = _drafts.providerLedger();
    QList<std::pair<std::int64_t, QString>> added;
    {
        auto select = ledger.database().prepare(
            QStringLiteral("SELECT rowid, id FROM provider_draft_routes WHERE rowid > ?1 ORDER BY rowid"));
        // The select sits in its own scope, so it has finished before the loop reads each route.
        select.bindAll(directory.lastRowid);
        while (select.step())
            added.append({select.integer(0), select.text(1)});
    }
    for (const auto &[rowid, localId] : std::as_const(added)) {
        const ProviderDraftRoute route = *ledger.readRoute(localId);
        directory.localIds[directoryKey(route.draftId, route.target.mailbox())].append(localId);
        // Rows arrive in ascending rowid order, so lastRowid ends at the highest one read.
        directory.lastRowid = rowid;
        ++directory.routes;
    }
    const bool complete = directory.routes == routes;
    _directory = std::move(directory);
    return complete;
}

std::optional<ProviderDraftRoute> ProviderDraftImport::_findRoute(const ProviderDraftUpload &upload)
{
    // The first pass uses the cached directory, and the second rebuilds it from scratch.
    for (const bool rebuilt : {false, true}) {
        if (rebuilt)
            _directory.reset();
        _refreshDirectory();
        std::optional<ProviderDraftRoute> found;
        bool stale = false;
        for (const QString &localId : _directory->localIds.value(directoryKey(upload.draftId(), upload.mailbox()))) {
            std::optional<ProviderDraftRoute> route = _drafts.providerLedger().readRoute(localId);
            if (!route || route->draftId != upload.draftId() || route->target.mailbox() != upload.mailbox()) {
                // Not this draft's route (any more): read the directory
                // again; once rebuilt, the directory is what the table says.
                stale = true;
                continue;
            }
            // Two routes matching the same draft id and mailbox are an error in either pass.
            if (found)
                throw StateError(QStringLiteral("Duplicate local provider routes."));
            found = std::move(route);
        }
        // The second pass returns whatever it found, even when entries are still stale, so the
        // loop never runs a third time.
        if (!stale || rebuilt)
            return found;
    }
    Q_UNREACHABLE();
}

Draft ProviderDraftImport::_requireRouteHistory(const ProviderDraftRoute &route, const ProviderDraftIndex &index)
{
    const std::optional<Draft> stored = _drafts.storedDraft(route.id);
    // Destinations are compared by their full encoding, not only by mailbox.
    if (route.target.encode() != index.target().encode() || !stored || stored->revision() != route.sourceRevision)
        throw StateError(QStringLiteral("Provider destination or local history changed."));
    return *stored;
}

bool ProviderDraftImport::_hasLocalWork(const QString &localId)
{
    ProviderDraftLedger &ledger = _drafts.providerLedger();
    // Any of the three kinds of unsent local work counts.
    return _drafts.hasPending(localId) || ledger.editRow(localId).has_value() || ledger.hasPreparedUpload(localId);
}

bool ProviderDraftImport::_matchesKnownProviderMessage(const QString &localId, const ProviderDraftUpload &upload,
                                                       const QString &fingerprint)
{
    Database &db = _drafts.providerLedger().database();
    ProviderDraftQueue rows(_drafts);
    // Staged uploads are searched before receipts, and the first table holding the revision
    // decides the result on its own.
    for (const QString &table : {QStringLiteral("provider_draft_uploads"), QStringLiteral("provider_draft_receipts")}) {
        // `table` is one of the two literal names above, never outside text.
        std::optional<StagedProviderUpload> staged;
        {
            auto select = db.prepare(QStringLiteral("SELECT revision, draft_id, source_revision, payload FROM %1 "
                                                    "WHERE revision = ?1 AND draft_id = ?2")
                                         .arg(table));
            select.bindAll(upload.revision(), localId);
            if (select.step()) {
                const QString revision = select.text(0);
                const QString draftId = select.text(1);
                const std::int64_t sourceRevision = select.integer(2);
                const QString payload = select.text(3);
                select.reset();
                staged = rows.readRow(table, revision, draftId, sourceRevision, payload);
            }
        }
        if (staged)
            return staged->upload.message() == upload.message();
    }

    const std::optional<SqlValue> sealed =
        db.scalar(QStringLiteral("SELECT payload FROM provider_draft_imports WHERE id = ?1"), localId);
    // With no staged row, receipt or fingerprint, the message counts as unknown, so an equal
    // version is refused.
    if (!sealed)
        return false;
    const auto *sealedText = std::get_if<QString>(&*sealed);
    if (!sealedText)
        throw FormatError(QStringLiteral("Invalid imported draft fingerprint."));
    const QString text = _drafts.providerLedger().sealer().open(importsTable, localId, payloadColumn, *sealedText);
    static const QRegularExpression hex64(QStringLiteral("^[a-f0-9]{64}$"));
    json::Json object;
    try {
        object = json::parse(text);
    } catch (const FormatError &) {
        throw FormatError(QStringLiteral("Invalid imported draft fingerprint."));
    }
    const json::Json &revision = json::memberOrNull(object, "revision");
    const json::Json &sha256 = json::memberOrNull(object, "sha256");
    // The payload must have exactly the two keys, both strings, with sha256 being 64 lower-case
    // hex characters. Anything else is a FormatError rather than a mismatch.
    if (!json::hasExactKeys(object, {"revision", "sha256"}) || !revision.is_string() || !sha256.is_string() ||
        !hex64.match(json::toQString(sha256)).hasMatch())
        throw FormatError(QStringLiteral("Invalid imported draft fingerprint."));
    // A match needs the same revision marker and the same message hash.
    return json::toQString(revision) == upload.revision() && json::toQString(sha256) == fingerprint;
}

void ProviderDraftImport::_confirm(const QString &localId, const QString &revision, const QString &fingerprint)
{
    json::Json payload = json::Json::object();
    payload["revision"] = json::fromQString(revision);
    payload["sha256"] = json::fromQString(fingerprint);
    Database &db = _drafts.providerLedger().database();
    // An upsert: each local id holds one fingerprint, sealed under the table, id and column names,
    // so a later confirm replaces the earlier one.
    db.run(QStringLiteral("INSERT INTO provider_draft_imports (id, payload) VALUES (?1, ?2) "
                          "ON CONFLICT(id) DO UPDATE SET payload = excluded.payload"),
           localId,
           _drafts.providerLedger().sealer().seal(importsTable, localId, payloadColumn, json::dumpText(payload)));
    // With the receipts gone, a later equal version is checked against the staged uploads or this
    // fingerprint.
    db.run(QStringLiteral("DELETE FROM provider_draft_receipts WHERE draft_id = ?1"), localId);
}

void ProviderDraftImport::_importAttachments(const ProviderDraftContents &contents, const QString &fullText)
{
    DraftAttachmentBlobs &blobs = _drafts.attachmentBlobs();
    QList<std::pair<DraftAttachment, QByteArray>> fresh;
    std::int64_t freshBytes = 0;
    for (const DraftAttachment &attachment : contents.draft.attachments()) {
        const QByteArray *bytes = contents.attachment(attachment.id());
        // An attachment listed in the draft without bytes in the contents is refused as a format
        // error.
        if (!bytes)
            throw FormatError(QStringLiteral("Draft attachments changed."));
        // An id with no stored blob is collected for a single quota check after the loop.
        const std::optional<std::int64_t> storedSize = blobs.storedSize(attachment.id());
        if (!storedSize) {
            fresh.append({attachment, *bytes});
            freshBytes += bytes->size();
            continue;
        }
        // An equal blob is shared; a different one under the same id would
        // give one of the two drafts the other's file.
        bool same = *storedSize == attachment.size() && *storedSize == bytes->size();
        if (same) {
            try {
                same = blobs.read(attachment) == *bytes;
            } catch (const StateError &) {
                same = false;
            }
        }
        if (!same)
            throw StateError(QStringLiteral("An attachment ID has different local content."));
    }
    if (fresh.isEmpty())
        return;
    const AttachmentUsage usage = blobs.usage();
    // Quotas are checked against current usage plus every new blob together. With 10 bytes left
    // and 11 new bytes, nothing is inserted.
    if (usage.bytes + freshBytes > DraftAttachmentBlobs::maxStoredBytes ||
        usage.files + fresh.size() > DraftAttachmentBlobs::maxStoredFiles)
        throw StateError(fullText);
    // All blobs inserted by this call get the same timestamp.
    const std::int64_t now = _drafts.clock().now().toMSecsSinceEpoch();
    for (const auto &[attachment, bytes] : fresh)
        blobs.insert(attachment, bytes, now, false);
}

} // namespace veltrano
