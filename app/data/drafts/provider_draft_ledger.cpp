/*
 * Keeps the provider-mirroring state of drafts: routes that tie a local draft to a provider
 * mailbox, sealed edits queued for upload, staged uploads and receipts, and the size limits across
 * them. Every payload is sealed under its row's key and opened on read, and each route read is
 * checked against the draft's mailbox binding. Decoded routes are cached by id and reused while
 * the stored revision, sealed payload and binding bytes are unchanged. persistEdit writes the
 * route before the edit, and readEdit accepts an edit only while it embeds exactly the stored
 * route.
 */
#include "data/drafts/provider_draft_ledger.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/sqlite.h"
#include "core/utc_timestamp.h"
#include "data/drafts/draft_sealer.h"
#include "domain/marker.h"

#include <QSet>

#include <algorithm>

namespace veltrano {

namespace {

const QString routesTable = QStringLiteral("provider_draft_routes");
const QString editsTable = QStringLiteral("provider_draft_edits");
const QString uploadsTable = QStringLiteral("provider_draft_uploads");
const QString payloadColumn = QStringLiteral("payload");

// Any parse failure is rethrown with the caller's message, so each kind of record reports its own
// error text.
json::Json parseOr(const QString &text, const QString &failure)
{
    try {
        return json::parse(text);
    } catch (const FormatError &) {
        throw FormatError(failure);
    }
}

// A missing member reads as null and fails the same way as a non-string one.
QString stringMember(const json::Json &object, std::string_view key, const QString &failure)
{
    const json::Json &value = json::memberOrNull(object, key);
    if (!value.is_string())
        throw FormatError(failure);
    return json::toQString(value);
}

} // namespace

// No row means the draft has no binding and yields nothing. A stored non-text value is a
// TypeError, and text is opened under the row's own id.
std::optional<DraftMailbox> readDraftMailbox(Database &db, const DraftSealer &sealer, const QString &localId)
{
    const std::optional<SqlValue> binding =
        db.scalar(QStringLiteral("SELECT binding FROM draft_mailboxes WHERE id = ?1"), localId);
    if (!binding)
        return std::nullopt;
    const auto *sealed = std::get_if<QString>(&*binding);
    if (!sealed)
        throw TypeError(QStringLiteral("Expected text in draft_mailboxes.binding."));
    return DraftMailbox::decode(sealer.open(QStringLiteral("draft_mailboxes"), localId, QStringLiteral("binding"), *sealed));
}

// commit is reached only when body returns normally; an exception from body leaves this scope
// without the commit call.
void ProviderDraftLedger::transaction(const std::function<void()> &body)
{
    Transaction transaction(_db, Transaction::Kind::Immediate);
    body();
    transaction.commit();
}

// ---- routes ----

void ProviderDraftLedger::writeRoute(const ProviderDraftRoute &route)
{
    // The upsert is keyed by id. write_revision takes the route's sourceRevision, which is the
    // value the drafts triggers compare with the new drafts revision.
    _db.run(QStringLiteral("INSERT INTO provider_draft_routes (id, write_revision, payload) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT(id) DO UPDATE SET write_revision = excluded.write_revision, "
                           "payload = excluded.payload"),
            route.id, route.sourceRevision, _sealer.seal(routesTable, route.id, payloadColumn, route.encode()));
}

namespace {

// Route row and binding, joined: id, write_revision, payload, binding.
const QString routeRowsSql =
    QStringLiteral("SELECT r.id, r.write_revision, r.payload, m.binding FROM provider_draft_routes r "
                   "LEFT JOIN draft_mailboxes m ON m.id = r.id");

// The binding's stored text, or nothing when the draft has no binding row
// (binding is NOT NULL, so NULL here means no row).
std::optional<QByteArrayView> bindingText(const Statement &row)
{
    // Because of the LEFT JOIN, a NULL in column 3 means there is no draft_mailboxes row.
    if (row.isNull(3))
        return std::nullopt;
    try {
        // Any type error while reading the column is rethrown with the binding-specific message.
        return row.textBytes(3);
    } catch (const TypeError &) {
        throw TypeError(QStringLiteral("Expected text in draft_mailboxes.binding."));
    }
}

} // namespace

const ProviderDraftRoute &ProviderDraftLedger::_routeOf(const Statement &row)
{
    const QString localId = row.text(0);
    const std::int64_t writeRevision = row.integer(1);
    const QByteArrayView payload = row.textBytes(2);
    const auto cached = _routes.constFind(localId);
    // The cached route is reused only when write_revision, the sealed payload bytes and the
    // binding bytes (or the lack of a binding) all equal what is stored now. Any rewrite of the
    // route or the binding therefore forces a fresh open and decode.
    if (cached != _routes.cend() && cached->writeRevision == writeRevision && cached->payload == payload) {
        const std::optional<QByteArrayView> binding = bindingText(row);
        if (cached->binding.has_value() == binding.has_value() && (!binding || *cached->binding == *binding))
            return cached->route;
    }
    // On a cache miss, the payload is opened and decoded, and the binding, if there is one, is
    // opened as well.
    const QByteArray sealed = payload.toByteArray();
    const json::Json object = parseOr(_sealer.open(routesTable, localId, payloadColumn, QString::fromUtf8(sealed)),
                                      QStringLiteral("Invalid provider route."));
    if (!object.is_object())
        throw FormatError(QStringLiteral("Invalid provider route."));
    CachedRoute entry{writeRevision, sealed, std::nullopt, ProviderDraftRoute::decode(object)};
    std::optional<DraftMailbox> bound;
    if (const std::optional<QByteArrayView> binding = bindingText(row)) {
        entry.binding = binding->toByteArray();
        bound = DraftMailbox::decode(_sealer.open(QStringLiteral("draft_mailboxes"), localId, QStringLiteral("binding"),
                                                  QString::fromUtf8(*entry.binding)));
    }
    // The decoded route must name this row's id, carry the row's write_revision as its
    // sourceRevision, and target the bound mailbox. A route without a binding row always fails
    // here.
    if (entry.route.id != localId || entry.route.sourceRevision != writeRevision || !bound ||
        *bound != entry.route.target.mailbox())
        throw FormatError(QStringLiteral("Provider route identity mismatch."));
    // insert replaces any stale entry for this id, so the cache holds at most one entry per route.
    return _routes.insert(localId, std::move(entry))->route;
}

std::optional<ProviderDraftRoute> ProviderDraftLedger::readRoute(const QString &localId)
{
    auto select = _db.prepare(routeRowsSql + QStringLiteral(" WHERE r.id = ?1"));
    select.bindAll(localId);
    // No route row yields nothing; a route row that fails _routeOf's checks throws.
    if (!select.step())
        return std::nullopt;
    return _routeOf(select);
}

QList<ProviderDraftRoute> ProviderDraftLedger::allRoutes()
{
    QList<ProviderDraftRoute> routes;
    {
        // rowid order is the order in which routes were first inserted, because the route upsert
        // updates in place.
        auto select = _db.prepare(routeRowsSql + QStringLiteral(" ORDER BY r.rowid"));
        while (select.step())
            routes.append(_routeOf(select));
    }
    // Routes are never removed; this only drops what a rolled back
    // transaction left behind.
    if (_routes.size() > routes.size()) {
        // Pruning runs only when the cache holds more entries than there are rows. For example,
        // with 5 cached and 4 read, the one id no longer present is dropped.
        QSet<QString> ids;
        for (const ProviderDraftRoute &route : std::as_const(routes))
            ids.insert(route.id);
        _routes.removeIf([&](QHash<QString, CachedRoute>::iterator entry) { return !ids.contains(entry.key()); });
    }
    return routes;
}

QList<ProviderDraftRoute> ProviderDraftLedger::routes(const DraftMailbox &mailbox)
{
    QList<ProviderDraftRoute> routes = allRoutes();
    // The filter runs after every route has been read, so routes of other mailboxes are still
    // decoded and checked, and one bad row fails the whole call.
    routes.removeIf([&](const ProviderDraftRoute &route) { return route.target.mailbox() != mailbox; });
    return routes;
}

// Any Failure while reading the route, including an identity mismatch, yields nothing instead of
// propagating.
std::optional<DraftMailbox> ProviderDraftLedger::routedMailbox(const QString &localId)
{
    try {
        if (const std::optional<ProviderDraftRoute> route = readRoute(localId))
            return route->target.mailbox();
    } catch (const Failure &) {
        // Unknown: the caller reads the row as it would without a route.
    }
    return std::nullopt;
}

int ProviderDraftLedger::liveRouteCount()
{
    const QList<ProviderDraftRoute> routes = allRoutes();
    // Deleted routes remain as rows, so they are filtered out of the count here.
    return static_cast<int>(std::count_if(routes.begin(), routes.end(),
                                          [](const ProviderDraftRoute &route) { return !route.deleted; }));
}

QString ProviderDraftLedger::newMarker() { return veltrano::newMarker(_random); }

// The id hashes fixed text, the encoded mailbox and the local id joined by NUL characters, so a
// draft in a given mailbox always gets the same id. The SHA-256 digest is cut to markerLength / 2
// bytes, which hex-encode to markerLength characters.
QString ProviderDraftLedger::providerDraftId(const QString &localId, const ProviderDraftTarget &target)
{
    const QString text = QStringLiteral("Veltrano provider draft v2") + QChar(u'\0') + target.mailbox().encode() +
                         QChar(u'\0') + localId;
    return encoding::hexEncode(crypto::sha256(text.toUtf8()).first(markerLength / 2));
}

// ---- edits ----

void ProviderDraftLedger::persistEdit(const Draft &draft, const ProviderDraftRoute &route, const QStringList &parents)
{
    // The body is checked both as a UTF-16 length and as a UTF-8 byte count. For example, three
    // characters of "é" have length 3 but 6 UTF-8 bytes.
    if (draft.body().size() > maxBodyLength || draft.body().toUtf8().size() > maxBodyLength)
        throw FormatError(QStringLiteral("Draft exceeds the provider body limit."));

    json::Json snapshot = json::Json::object();
    snapshot["to"] = json::fromQString(draft.to());
    snapshot["cc"] = json::fromQString(draft.cc());
    snapshot["bcc"] = json::fromQString(draft.bcc());
    snapshot["subject"] = json::fromQString(draft.subject());
    snapshot["body"] = json::fromQString(draft.body());
    snapshot["updatedAt"] = json::fromQString(formatUtcTimestamp(draft.updatedAt()));
    snapshot["attachments"] = json::fromQString(DraftAttachment::encode(draft.attachments()));
    snapshot["replyContext"] = json::fromQString(draft.replyContext().encode());
    json::Json edit = json::Json::object();
    edit["route"] = route.toJson();
    edit["parents"] = json::Json::array();
    for (const QString &parent : parents)
        edit["parents"].push_back(json::fromQString(parent));
    edit["deleted"] = route.deleted;
    edit["draft"] = std::move(snapshot);
    const QByteArray utf8 = json::dump(edit);
    // The limit applies to the UTF-8 JSON of the whole edit, including the route and the parents,
    // not just the body.
    if (utf8.size() > maxEditBytes)
        throw FormatError(QStringLiteral("Provider edit is too large."));

    // usage leaves out this draft's own edit because the upsert below replaces it. For example,
    // with edits for X and Y plus one upload, usage(X) sums Y's edit and the upload, and the new
    // size is then added.
    const ProviderPendingUsage others = usage(route.id);
    if (others.bytes + utf8.size() > maxPendingBytes || others.rows > maxOtherPendingRows)
        throw StateError(QStringLiteral("Provider pending storage is full. Existing work was retained."));

    // The route is written before the edit, inside the caller's transaction; readEdit later
    // requires the edit's embedded route to encode the same as this stored one.
    writeRoute(route);
    // An upsert, never a replace: the row keeps its rowid and so the queue
    // position of the edit it supersedes.
    _db.run(QStringLiteral("INSERT INTO provider_draft_edits (id, bytes, payload) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT(id) DO UPDATE SET bytes = excluded.bytes, payload = excluded.payload"),
            route.id, std::int64_t(utf8.size()),
            _sealer.seal(editsTable, route.id, payloadColumn, QString::fromUtf8(utf8)));
}

ProviderEditRecord ProviderDraftLedger::readEdit(const QString &localId, std::int64_t bytes, const QString &sealedPayload)
{
    const QString text = _sealer.open(editsTable, localId, payloadColumn, sealedPayload);
    // The bytes column must equal the opened payload's UTF-8 length, which ties the counted size
    // to the actual content.
    if (text.toUtf8().size() != bytes)
        throw FormatError(QStringLiteral("Provider edit size mismatch."));
    const QString invalidEdit = QStringLiteral("Invalid provider edit.");
    const json::Json edit = parseOr(text, invalidEdit);
    // Two shapes are accepted: an older one without deleted, read as not deleted, and the current
    // one whose deleted member is a boolean. Any other set of keys fails.
    const bool older = json::hasExactKeys(edit, {"route", "draft", "parents"});
    const bool current = json::hasExactKeys(edit, {"route", "parents", "deleted", "draft"}) && edit["deleted"].is_boolean();
    if ((!older && !current) || !edit["route"].is_object() || !edit["draft"].is_object() || !edit["parents"].is_array())
        throw FormatError(invalidEdit);

    const ProviderDraftRoute route = ProviderDraftRoute::decode(edit["route"]);
    const std::optional<ProviderDraftRoute> stored = readRoute(localId);
    // The embedded route is compared with the stored route by encoding, so an edit written before
    // its route changed is refused.
    if (!stored || stored->encode() != route.encode())
        throw FormatError(QStringLiteral("Provider edit no longer matches its route."));

    const json::Json &snapshot = edit["draft"];
    const QString invalidSnapshot = QStringLiteral("Invalid provider draft snapshot.");
    if (!json::hasExactKeys(snapshot, {"to", "cc", "bcc", "subject", "body", "updatedAt", "attachments", "replyContext"}))
        throw FormatError(invalidSnapshot);
    const auto field = [&](std::string_view key) { return stringMember(snapshot, key, invalidSnapshot); };
    const QString to = field("to"), cc = field("cc"), bcc = field("bcc"), subject = field("subject"),
                  body = field("body"), updatedAt = field("updatedAt"), attachments = field("attachments"),
                  replyContext = field("replyContext");

    const QString invalidAncestry = QStringLiteral("Invalid provider edit ancestry.");
    const json::Json &parentList = edit["parents"];
    // At most 16 parents are allowed. Each must be a marker, differ from the edit's own revision
    // and appear only once.
    if (parentList.size() > 16)
        throw FormatError(invalidAncestry);
    QStringList parents;
    QSet<QString> seen;
    for (const json::Json &entry : parentList) {
        if (!entry.is_string())
            throw FormatError(invalidAncestry);
        const QString parent = json::toQString(entry);
        if (!isMarker(parent) || parent == route.revision || seen.contains(parent))
            throw FormatError(invalidAncestry);
        seen.insert(parent);
        parents << parent;
    }

    // The draft takes its mailbox and revision from the route, because the snapshot carries
    // neither.
    Draft draft(localId, route.target.mailbox(), route.sourceRevision, parseUtcTimestamp(updatedAt),
                Draft::Content{.to = to,
                               .cc = cc,
                               .bcc = bcc,
                               .subject = subject,
                               .body = body,
                               .replyContext = ReplyContext::decode(replyContext),
                               .attachments = DraftAttachment::decode(attachments)});
    // Only the current shape can mark an edit as deleted.
    return ProviderEditRecord{
        .clock = route.clock,
        .deleted = current && edit["deleted"].get<bool>(),
        .draft = std::move(draft),
        .draftId = route.draftId,
        .parents = parents,
        .revision = route.revision,
        .target = route.target,
    };
}

// Returns the row's bytes and its still-sealed payload, or nothing when there is no edit row.
std::optional<ProviderDraftLedger::EditRow> ProviderDraftLedger::editRow(const QString &localId)
{
    auto select = _db.prepare(QStringLiteral("SELECT bytes, payload FROM provider_draft_edits WHERE id = ?1"));
    select.bindAll(localId);
    if (!select.step())
        return std::nullopt;
    return EditRow{select.integer(0), select.text(1)};
}

QList<ProviderEditRecord> ProviderDraftLedger::pendingEdits(const DraftMailbox &mailbox, int limit)
{
    // limit must be between 1 and 100; anything else is an ArgumentError before the table is read.
    if (limit < 1 || limit > 100)
        throw ArgumentError(QStringLiteral("Invalid limit: %1.").arg(limit));
    // An edit reads only while it embeds exactly its draft's route, whose
    // mailbox is the draft's binding: so the route (small, and cached) tells
    // each row's account, and the payloads of other accounts (up to 4 MiB
    // each) stay sealed. A row without a readable route is opened as it
    // always was, and fails. One payload is held at a time.
    QStringList ids;
    {
        // Ids are read in rowid order, which is queue order because the edit upsert keeps rowids.
        // This scan finishes before any row's route or payload is read.
        auto select = _db.prepare(QStringLiteral("SELECT id FROM provider_draft_edits ORDER BY rowid"));
        while (select.step())
            ids.append(select.text(0));
    }
    QList<ProviderEditRecord> edits;
    for (const QString &id : std::as_const(ids)) {
        // A row routed to another mailbox is skipped without opening its payload. A row whose
        // route cannot be read falls through, and its readEdit then throws.
        if (const std::optional<DraftMailbox> owner = routedMailbox(id); owner && *owner != mailbox)
            continue;
        const std::optional<EditRow> row = editRow(id);
        // A row removed since the id scan is skipped.
        if (!row)
            continue;
        ProviderEditRecord edit = readEdit(id, row->bytes, row->payload);
        // The opened edit's own target is checked again, since the route check above skips only
        // rows known to belong to other mailboxes.
        if (edit.target.mailbox() != mailbox)
            continue;
        edits.append(std::move(edit));
        if (edits.size() == limit)
            break;
    }
    return edits;
}

// Builds a draft from identity, mailbox, revision and time only; no content fields are set here.
Draft ProviderDraftLedger::deletionDraft(const QString &localId, const DraftMailbox &mailbox, std::int64_t revision,
                                         const QDateTime &updatedAt)
{
    return Draft(localId, mailbox, revision, updatedAt);
}

// ---- staged uploads and receipts ----

ProviderPendingUsage ProviderDraftLedger::usage(const std::optional<QString> &exceptEditOf)
{
    // Sums bytes and counts rows across edits, uploads and receipts; COALESCE turns the NULL sum
    // of no rows into 0. When ?1 is NULL, every edit counts.
    auto select = _db.prepare(QStringLiteral(
        "SELECT COALESCE(SUM(bytes), 0), COUNT(*) FROM ("
        "SELECT bytes FROM provider_draft_edits WHERE ?1 IS NULL OR id <> ?1 "
        "UNION ALL SELECT bytes FROM provider_draft_uploads "
        "UNION ALL SELECT bytes FROM provider_draft_receipts)"));
    select.bindAll(exceptEditOf);
    select.step();
    return ProviderPendingUsage{select.integer(0), select.integer(1)};
}

bool ProviderDraftLedger::hasPreparedUpload(const QString &localId)
{
    return _db.scalar(QStringLiteral("SELECT 1 FROM provider_draft_uploads WHERE draft_id = ?1 LIMIT 1"), localId)
        .has_value();
}

bool ProviderDraftLedger::hasPendingWork(const QString &localId)
{
    // A staged upload, a queued edit or a receipt for the draft each counts as pending work.
    return hasPreparedUpload(localId) ||
           _db.scalar(QStringLiteral("SELECT 1 FROM provider_draft_edits WHERE id = ?1 LIMIT 1"), localId).has_value() ||
           _db.scalar(QStringLiteral("SELECT 1 FROM provider_draft_receipts WHERE draft_id = ?1 LIMIT 1"), localId)
               .has_value();
}

bool ProviderDraftLedger::stagedUploadRefused(const QString &localId)
{
    QString revision, sealed;
    {
        // The unique index on draft_id allows at most one upload row per draft.
        auto select = _db.prepare(QStringLiteral("SELECT revision, payload FROM provider_draft_uploads WHERE draft_id = ?1"));
        select.bindAll(localId);
        if (!select.step())
            return false;
        revision = select.text(0);
        sealed = select.text(1);
    }
    // The payload is sealed under the upload's revision, its table key, which is why revision is
    // read together with it.
    const json::Json row = parseOr(_sealer.open(uploadsTable, revision, payloadColumn, sealed),
                                   QStringLiteral("Invalid provider upload state."));
    const json::Json &refused = json::memberOrNull(row, refusedKey);
    // Only a string refused member equal to refusedTooLarge counts; a missing member or any other
    // reason returns false.
    return refused.is_string() && refused.get<std::string>() == refusedTooLarge;
}

} // namespace veltrano
