#include "data/drafts/sqlite_draft_repository.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/utc_timestamp.h"
#include "data/drafts/draft_schema.h"
#include "domain/draft_changed.h"
#include "domain/marker.h"

namespace veltrano {

namespace {

// Used both as an SQL identifier and as the table argument of every seal and open call on drafts
// rows.
const QString draftsTable = QStringLiteral("drafts");

// Sealed drafts columns in row order after id, revision and updated_at.
const QString recipientColumn = QStringLiteral("recipient");
const QString subjectColumn = QStringLiteral("subject");
const QString bodyColumn = QStringLiteral("body");
const QString ccColumn = QStringLiteral("cc");
const QString bccColumn = QStringLiteral("bcc");
const QString attachmentsColumn = QStringLiteral("attachments");
const QString replyContextColumn = QStringLiteral("reply_context");

} // namespace

// ---- opening and the file as a whole ----

SqliteDraftRepository::SqliteDraftRepository(const QString &path, const LocalCipher &cipher, Clock &clock,
                                             RandomSource &random)
    : _db(path), _sealer(cipher), _clock(clock), _random(random)
{
    // Any failure while opening closes the connection and rethrows, so a failed constructor does
    // not leave the file held open.
    try {
        _db.setBusyTimeout(busyTimeoutMs);
        _db.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
        const std::int64_t version = _db.userVersion();
        // Checked before the switch to WAL, which changes the file itself, so a refused file is
        // left as it was.
        DraftSchema::checkOpenable(_db, version, _sealer);
        _db.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        _db.exec(QStringLiteral("PRAGMA synchronous = FULL"));
        // The whole upgrade runs in one immediate transaction, and commit is reached only after
        // every step succeeds.
        _transaction([&] { DraftSchema::upgrade(_db, version, _sealer, _nowMs()); });
        // Runs only after the upgrade above has committed, with the current schema version passed
        // in.
        _sealer.cipher().migrate(_db, DraftSealer::scope, DraftSchema::currentVersion, DraftSealer::sealedColumns());
    } catch (...) {
        _db.close();
        throw;
    }
}

template <typename Body> auto SqliteDraftRepository::_transaction(Body body) -> decltype(body())
{
    // Immediate takes the write lock at begin, so the reads a check rests on and the writes that
    // follow it see no other writer in between. Commit is reached only when the body returns; an
    // exception leaves the transaction uncommitted.
    Transaction transaction(_db, Transaction::Kind::Immediate);
    if constexpr (std::is_void_v<decltype(body())>) {
        body();
        transaction.commit();
    } else {
        auto result = body();
        transaction.commit();
        return result;
    }
}

void SqliteDraftRepository::close()
{
    // Change notifications stop before the database connection closes.
    _changes.close();
    _db.close();
}

QStringList SqliteDraftRepository::integrityIssues()
{
    QStringList issues;
    auto check = _db.prepare(QStringLiteral("PRAGMA quick_check"));
    while (check.step()) {
        const QString line = check.text(0);
        // quick_check returns a single "ok" row when it finds nothing, so an empty list means no
        // issues were found.
        if (line.toLower() != QLatin1String("ok"))
            issues << line;
    }
    return issues;
}

void SqliteDraftRepository::rebuildIndexes() { _db.exec(QStringLiteral("REINDEX")); }

// ---- drafts ----

QCoro::Task<Draft> SqliteDraftRepository::save(Draft draft)
{
    // The save is committed before listeners hear of it; a failed save throws before notify.
    Draft saved = _save(draft);
    _changes.notify();
    co_return saved;
}

Draft SqliteDraftRepository::_save(const Draft &draft)
{
    // These checks run before the transaction opens, so a malformed draft never takes the lock.
    if (draft.id().isEmpty() || draft.revision() < 0)
        throw ArgumentError(QStringLiteral("A draft needs an ID and non-negative revision."));
    DraftAttachment::validate(draft.attachments());

    return _transaction([&] {
        // Checked inside the transaction, so a blob removed by another
        // process's clean-up since the composer attached it is noticed here.
        for (const DraftAttachment &attachment : draft.attachments()) {
            if (!_blobs.has(attachment))
                throw StateError(QStringLiteral("Download the attachment before saving this draft."));
        }
        // A mirrored draft is saved together with its route and a pending
        // provider edit; the device outbox below never sees it.
        if (const std::optional<ProviderDraftRoute> route = _provider.readRoute(draft.id()))
            return _saveProviderEdit(draft, *route, _storedRevision(draft.id()).value_or(0));

        const std::optional<DraftMailbox> bound = _mailbox(draft.id());
        if (bound && draft.mailbox() && *bound != *draft.mailbox())
            throw StateError(QStringLiteral("This draft belongs to a different mailbox."));
        const std::int64_t stored = _storedRevision(draft.id()).value_or(0);
        // This is an optimistic check. A draft loaded at revision 3 saves only while 3 is stored,
        // and it becomes 4. A brand-new draft has no row, reads as 0, and must arrive with
        // revision 0.
        if (stored != draft.revision())
            throw DraftChanged(QStringLiteral("Draft changed since it was loaded. Reload before saving."));

        const Draft next = draft.copyWith(stored + 1, _clock.now(), bound);
        _writeDraft(next);
        const QString changeId = newMarker(_random);
        // The binding row is inserted only when no mailbox is bound yet; later saves pass the
        // bound mailbox into copyWith.
        if (next.mailbox() && !bound)
            bindDraftMailbox(next.id(), *next.mailbox());
        // The outbox entry gets a fresh change id and the revision it replaces.
        _outbox.append(changeId, next, stored);
        return next;
    });
}

std::optional<std::int64_t> SqliteDraftRepository::_storedRevision(const QString &id)
{
    // A missing row gives nothing. A revision stored as another SQL type throws instead of reading
    // as 0.
    const std::optional<SqlValue> revision = _db.scalar(QStringLiteral("SELECT revision FROM drafts WHERE id = ?1"), id);
    if (!revision)
        return std::nullopt;
    const auto *value = std::get_if<std::int64_t>(&*revision);
    if (!value)
        throw TypeError(QStringLiteral("Expected an integer in drafts.revision."));
    return *value;
}

void SqliteDraftRepository::_writeDraft(const Draft &draft)
{
    const QString &id = draft.id();
    const auto sealed = [&](const QString &column, const QString &text) {
        return _sealer.seal(draftsTable, id, column, text);
    };
    // The upsert keeps the row's id. Each text column is sealed with this row's id and its own
    // column name.
    _db.run(QStringLiteral("INSERT INTO drafts (id, revision, updated_at, recipient, subject, body, cc, bcc, "
                           "attachments, reply_context) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
                           "ON CONFLICT(id) DO UPDATE SET revision = excluded.revision, "
                           "updated_at = excluded.updated_at, recipient = excluded.recipient, "
                           "subject = excluded.subject, body = excluded.body, cc = excluded.cc, bcc = excluded.bcc, "
                           "attachments = excluded.attachments, reply_context = excluded.reply_context"),
            id, draft.revision(), formatUtcTimestamp(draft.updatedAt()), sealed(recipientColumn, draft.to()),
            sealed(subjectColumn, draft.subject()), sealed(bodyColumn, draft.body()), sealed(ccColumn, draft.cc()),
            sealed(bccColumn, draft.bcc()), sealed(attachmentsColumn, DraftAttachment::encode(draft.attachments())),
            sealed(replyContextColumn, draft.replyContext().encode()));
}

std::optional<Draft> SqliteDraftRepository::_readDraft(const QString &id)
{
    auto select = _db.prepare(QStringLiteral("SELECT revision, updated_at, recipient, subject, body, cc, bcc, "
                                             "attachments, reply_context FROM drafts WHERE id = ?1"));
    select.bindAll(id);
    if (!select.step())
        return std::nullopt;
    const auto open = [&](int column, const QString &name) { return _sealer.open(draftsTable, id, name, select.text(column)); };
    // Columns 2 to 8 are recipient, subject, body, cc, bcc, attachments and reply_context, which
    // is not the order of the Content fields below.
    const std::int64_t revision = select.integer(0);
    const QDateTime updatedAt = parseUtcTimestamp(select.text(1));
    Draft::Content content{
        .to = open(2, recipientColumn),
        .cc = open(5, ccColumn),
        .bcc = open(6, bccColumn),
        .subject = open(3, subjectColumn),
        .body = open(4, bodyColumn),
        .replyContext = ReplyContext::decode(open(8, replyContextColumn)),
        .attachments = DraftAttachment::decode(open(7, attachmentsColumn)),
    };
    select.reset(); // done with the row before the next statement reads
    return Draft(id, _mailbox(id), revision, updatedAt, std::move(content));
}

void SqliteDraftRepository::bindDraftMailbox(const QString &id, const DraftMailbox &mailbox)
{
    _db.run(QStringLiteral("INSERT INTO draft_mailboxes (id, binding) VALUES (?1, ?2)"), id,
            _sealer.seal(QStringLiteral("draft_mailboxes"), id, QStringLiteral("binding"), mailbox.encode()));
}

std::optional<DraftMailbox> SqliteDraftRepository::_mailbox(const QString &id)
{
    return readDraftMailbox(_db, _sealer, id);
}

std::optional<Draft> SqliteDraftRepository::_findById(const QString &id)
{
    // Only a route marked deleted hides the draft. With no route or a live one the row is read as
    // stored, and a damaged route throws.
    if (_ledger.routeState(id) == ProviderRouteState::Deleted)
        return std::nullopt;
    return _readDraft(id);
}

QCoro::Task<std::optional<Draft>> SqliteDraftRepository::findById(QString id) { co_return _findById(id); }

QCoro::Task<QList<Draft>> SqliteDraftRepository::listDrafts()
{
    // Equal-length UTC texts sort in time order; every text we write has
    // milliseconds.
    QStringList ids;
    {
        // The ids are gathered and the statement finished first, because each _findById below runs
        // statements of its own.
        auto select = _db.prepare(QStringLiteral("SELECT id FROM drafts ORDER BY updated_at DESC, id"));
        while (select.step())
            ids << select.text(0);
    }
    QList<Draft> drafts;
    for (const QString &id : ids) {
        if (std::optional<Draft> draft = _findById(id))
            drafts.append(*std::move(draft));
    }
    co_return drafts;
}

bool SqliteDraftRepository::hasPending(const QString &draftId) { return _outbox.hasPending(draftId); }

// ---- provider-draft routes, edits and deletion ----

Draft SqliteDraftRepository::_saveProviderEdit(const Draft &draft, const ProviderDraftRoute &route,
                                               std::int64_t storedRevision)
{
    // A deleted route refuses every edit.
    if (route.deleted)
        throw StateError(QStringLiteral("Restore the deleted draft before editing it."));
    // All three revisions must agree. A draft loaded at 5 needs 5 stored and a route at source
    // revision 5, and it leaves as 6 in both the drafts row and the route.
    if (storedRevision != draft.revision() || draft.revision() != route.sourceRevision)
        throw DraftChanged(QStringLiteral("Provider draft changed since it was loaded."));
    if (draft.mailbox() && *draft.mailbox() != route.target.mailbox())
        throw StateError(QStringLiteral("This provider draft belongs to a different mailbox."));

    const Draft next = draft.copyWith(draft.revision() + 1, _clock.now(), route.target.mailbox());
    ProviderDraftRoute advanced = route;
    advanced.sourceRevision = next.revision();
    // advance is given the route's writer, that writer's current counter in the old clock, and the
    // old clock as its one parent. The new revision marker records the old marker as its only
    // parent in the edit.
    advanced.clock = DraftClock::advance(route.writer, route.clock.counter(route.writer), {route.clock});
    advanced.revision = _provider.newMarker();
    advanced.deleted = false;
    // The route first: the drafts row of a routed draft may only be written
    // at its route's write revision (trigger provider_draft_update).
    _provider.persistEdit(next, advanced, {route.revision});
    _writeDraft(next);
    return next;
}

QCoro::Task<void> SqliteDraftRepository::enrollProviderDraft(QString localId, std::int64_t revision,
                                                             ProviderDraftTarget target)
{
    // providerDraftId is static and reads no rows, so it is computed before the lock is taken.
    const QString providerId = ProviderDraftLedger::providerDraftId(localId, target);
    _transaction([&] { _enroll(localId, revision, target, providerId); });
    _changes.notify();
    co_return;
}

void SqliteDraftRepository::_enroll(const QString &localId, std::int64_t revision, const ProviderDraftTarget &target,
                                    const QString &providerId)
{
    // A missing row reads as nothing, which never equals a revision, so the dereference below
    // always finds a row.
    if (_storedRevision(localId) != revision)
        throw DraftChanged(QStringLiteral("Draft changed before provider enrollment."));
    const Draft draft = *_readDraft(localId);
    // Deleted in the same transaction as the checks below, whose refusals all throw before commit.
    _db.run(QStringLiteral("DELETE FROM outbox WHERE entity_id = ?1"), localId);
    for (const DraftAttachment &attachment : draft.attachments()) {
        if (!_blobs.has(attachment))
            throw StateError(QStringLiteral("Download the draft attachments before changing its sync route."));
    }
    if (!draft.mailbox() || *draft.mailbox() != target.mailbox())
        throw StateError(QStringLiteral("Bind this draft and finish its existing device sync first."));
    if (const std::optional<ProviderDraftRoute> existing = _provider.readRoute(localId)) {
        // Enrolling again with the same target and provider id returns without writing a new
        // route.
        if (existing->target.encode() == target.encode() && existing->draftId == providerId)
            return;
        throw StateError(QStringLiteral("Keep the existing provider destination."));
    }
    // No route exists at this point, so any staged upload or receipt for the id blocks enrollment
    // until it is reconciled.
    if (_db.scalar(QStringLiteral("SELECT 1 FROM provider_draft_uploads WHERE draft_id = ?1 UNION ALL "
                                  "SELECT 1 FROM provider_draft_receipts WHERE draft_id = ?1 LIMIT 1"),
                   localId))
        throw StateError(QStringLiteral("Reconcile the existing staged provider snapshot first."));
    // Refused once liveRouteCount reaches maxLiveRoutes (100).
    if (_provider.liveRouteCount() >= ProviderDraftLedger::maxLiveRoutes)
        throw StateError(QStringLiteral("Active provider draft limit reached."));

    // A fresh writer marker starts the clock from counter 0, and the first edit is written with no
    // parents.
    const QString writer = _provider.newMarker();
    const ProviderDraftRoute route{
        .id = localId,
        .sourceRevision = revision,
        .target = target,
        .draftId = providerId,
        .writer = writer,
        .clock = DraftClock::advance(writer, 0, {}),
        .revision = _provider.newMarker(),
        .deleted = false,
    };
    // The drafts row already stands at the route's write revision.
    _provider.persistEdit(draft, route, {});
}

QCoro::Task<void> SqliteDraftRepository::deleteProviderDraft(QString localId, std::int64_t revision)
{
    _transaction([&] { _deleteProvider(localId, revision); });
    _changes.notify();
    co_return;
}

void SqliteDraftRepository::_deleteProvider(const QString &localId, std::int64_t revision)
{
    const std::optional<ProviderDraftRoute> route = _provider.readRoute(localId);
    // Both the route and the drafts row must stand at the caller's revision; otherwise the
    // deletion is refused as a change.
    if (!route || route->sourceRevision != revision || _storedRevision(localId) != revision)
        throw DraftChanged(QStringLiteral("Draft changed before deletion."));
    // Deleting an already deleted draft writes nothing, though deleteProviderDraft still notifies
    // listeners.
    if (route->deleted)
        return;
    if (_provider.hasPreparedUpload(localId)) {
        // A staged upload its provider can never take would otherwise keep
        // the draft from being deleted for good; the deletion replaces it.
        if (!_provider.stagedUploadRefused(localId))
            throw StateError(QStringLiteral("Finish the current draft upload before deleting it."));
        _db.run(QStringLiteral("DELETE FROM provider_draft_uploads WHERE draft_id = ?1"), localId);
    }
    // The deletion is saved like an edit. The draft carries only its id, mailbox, revision and
    // time. The route is marked deleted one source revision on, with the old marker as parent, and
    // it is written before the drafts row as in _saveProviderEdit.
    const Draft deletion =
        ProviderDraftLedger::deletionDraft(localId, route->target.mailbox(), revision + 1, _clock.now());
    ProviderDraftRoute deleted = *route;
    deleted.sourceRevision = revision + 1;
    deleted.clock = DraftClock::advance(route->writer, route->clock.counter(route->writer), {route->clock});
    deleted.revision = _provider.newMarker();
    deleted.deleted = true;
    _provider.persistEdit(deletion, deleted, {route->revision});
    _writeDraft(deletion);
}

bool SqliteDraftRepository::hasProviderRoute(const QString &localId) { return _provider.readRoute(localId).has_value(); }

QList<ProviderDraftRoute> SqliteDraftRepository::providerDraftRoutes(const DraftMailbox &mailbox)
{
    return _provider.routes(mailbox);
}

QList<ProviderEditRecord> SqliteDraftRepository::pendingProviderEdits(const DraftMailbox &mailbox, int limit)
{
    return _provider.pendingEdits(mailbox, limit);
}

bool SqliteDraftRepository::hasPreparedProviderUpload(const QString &localId)
{
    return _provider.hasPreparedUpload(localId);
}

bool SqliteDraftRepository::hasPendingProviderWork(const QString &localId) { return _provider.hasPendingWork(localId); }

// ---- attachment blobs ----

QCoro::Task<QList<DraftAttachment>> SqliteDraftRepository::addAttachments(QList<AttachmentFile> files)
{
    // The count and summed byte limits are checked before any hashing, so an oversized batch is
    // refused cheaply.
    std::int64_t total = 0;
    for (const AttachmentFile &file : files)
        total += file.bytes.size();
    if (files.size() > DraftAttachment::maxCount || total > DraftAttachment::maxTotalBytes)
        throw FormatError(QStringLiteral("Use at most 10 files totaling 10 MB."));

    // QByteArray shares on copy and detaches on write, so the caller changing
    // its buffers later cannot reach these bytes.
    QList<DraftAttachment> attachments;
    for (const AttachmentFile &file : files) {
        // Each blob gets a new random id and records the SHA-256 hex of its bytes and their
        // length.
        attachments.append(DraftAttachment(newMarker(_random), file.name,
                                           encoding::hexEncode(crypto::sha256(file.bytes)), file.bytes.size()));
    }
    DraftAttachment::validate(attachments);

    // The time is taken once, so every blob of the batch carries the same stamp.
    const std::int64_t now = _nowMs();
    _transaction([&] {
        // Room is checked inside the write lock, so two batches cannot both pass against the same
        // free space.
        _blobs.requireRoom(files.size(), total);
        for (qsizetype i = 0; i < files.size(); ++i)
            _blobs.insert(attachments[i], files[i].bytes, now, false);
    });
    co_return attachments;
}

QCoro::Task<DraftAttachment> SqliteDraftRepository::addAttachment(QString name, QByteArray bytes)
{
    QList<AttachmentFile> files;
    files.append(AttachmentFile{std::move(name), std::move(bytes)});
    const QList<DraftAttachment> added = co_await addAttachments(std::move(files));
    // One file in gives one attachment out.
    co_return added.front();
}

QCoro::Task<void> SqliteDraftRepository::importAttachment(DraftAttachment attachment, QByteArray bytes)
{
    DraftAttachment::validate({attachment});
    // The bytes must match the attachment's recorded size and SHA-256 hex exactly before anything
    // is stored.
    if (bytes.size() != attachment.size() || encoding::hexEncode(crypto::sha256(bytes)) != attachment.sha256())
        throw StateError(QStringLiteral("Attachment content did not match the draft."));
    // When has reports the blob present, no transaction is opened.
    if (!_blobs.has(attachment)) {
        const std::int64_t now = _nowMs();
        _transaction([&] {
            _blobs.requireRoom(1, bytes.size());
            _blobs.insert(attachment, bytes, now, true);
        });
    }
    // A row that already held this id with other bytes stays; reading back
    // reports it instead of pretending the import landed.
    _blobs.read(attachment);
    co_return;
}

QCoro::Task<QByteArray> SqliteDraftRepository::readAttachment(DraftAttachment attachment)
{
    co_return _blobs.read(attachment);
}

bool SqliteDraftRepository::hasAttachment(const DraftAttachment &attachment) { return _blobs.has(attachment); }

AttachmentUsage SqliteDraftRepository::attachmentUsage() { return _blobs.usage(); }

AttachmentCleanup SqliteDraftRepository::cleanupUnusedAttachments(const QSet<QString> &retainedIds)
{
    // The cutoff lies cleanupGraceMs before now and is handed to deleteUnreferenced together with
    // the reference set.
    const std::int64_t cutoff = _nowMs() - DraftAttachmentBlobs::cleanupGraceMs;
    try {
        return _transaction([&] {
            QSet<QString> referenced;
            for (const QString &id : retainedIds) {
                // A malformed retained id fails the whole pass, which the FormatError handler
                // below turns into a skipped clean-up.
                if (!isMarker(id))
                    throw FormatError(QStringLiteral("Invalid retained attachment ID."));
                referenced.insert(id);
            }
            // Every draft counts, hidden and provider-deleted ones included.
            {
                // Every drafts row is read, whatever its route state, so no stored attachment list
                // is missed.
                auto select = _db.prepare(QStringLiteral("SELECT id, attachments FROM drafts"));
                while (select.step()) {
                    const QString list = _sealer.open(draftsTable, select.text(0), attachmentsColumn, select.text(1));
                    for (const DraftAttachment &attachment : DraftAttachment::decode(list))
                        referenced.insert(attachment.id());
                }
            }
            _outbox.collectAttachmentIds(referenced);
            _ledger.collectEditAttachmentIds(referenced);
            return _blobs.deleteUnreferenced(referenced, cutoff);
        });
    } catch (const FormatError &) {
        return AttachmentCleanup{.skipped = true};
    } catch (const StateError &) {
        return AttachmentCleanup{.skipped = true};
    }
}

} // namespace veltrano
