/*
 * Creates and upgrades the drafts database schema, and checks whether a stored file can be opened
 * with the given key. checkOpenable comes first: it refuses newer versions and, for sealed files,
 * requires the single proof row in local_encryption to open to the marker text. upgrade then runs
 * every CREATE IF NOT EXISTS statement and adds the columns older files lack. In sealed files it
 * also seals each row's default for a new JSON column, installs that column's triggers and
 * advances user_version. Each column is looked for before it is added, so none is added twice.
 */
#include "data/drafts/draft_schema.h"

#include "core/errors.h"
#include "core/sqlite.h"
#include "data/drafts/draft_sealer.h"

#include <QStringList>

namespace veltrano {

namespace {

// Every statement uses IF NOT EXISTS, so upgrade can run them on any file. The outbox and provider
// tables all reference drafts(id), and the unique index allows at most one staged upload per
// draft.
const char *const tables[] = {
    "CREATE TABLE IF NOT EXISTS drafts ("
    "id TEXT PRIMARY KEY NOT NULL, revision INTEGER NOT NULL CHECK(revision > 0), updated_at TEXT NOT NULL, "
    "recipient TEXT NOT NULL, subject TEXT NOT NULL, body TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS outbox ("
    "sequence INTEGER PRIMARY KEY AUTOINCREMENT, change_id TEXT UNIQUE NOT NULL, "
    "entity_id TEXT NOT NULL REFERENCES drafts(id), base_revision INTEGER NOT NULL CHECK(base_revision >= 0), "
    "payload TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS draft_mailboxes ("
    "id TEXT PRIMARY KEY NOT NULL REFERENCES drafts(id), binding TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS provider_draft_uploads ("
    "revision TEXT PRIMARY KEY NOT NULL, draft_id TEXT NOT NULL REFERENCES drafts(id), "
    "source_revision INTEGER NOT NULL, bytes INTEGER NOT NULL, payload TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS provider_draft_receipts ("
    "revision TEXT PRIMARY KEY NOT NULL, draft_id TEXT NOT NULL REFERENCES drafts(id), "
    "source_revision INTEGER NOT NULL, bytes INTEGER NOT NULL, payload TEXT NOT NULL)",
    "CREATE UNIQUE INDEX IF NOT EXISTS one_provider_upload_per_draft ON provider_draft_uploads(draft_id)",
    "CREATE TABLE IF NOT EXISTS provider_draft_routes ("
    "id TEXT PRIMARY KEY NOT NULL REFERENCES drafts(id), write_revision INTEGER NOT NULL, payload TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS provider_draft_edits ("
    "id TEXT PRIMARY KEY NOT NULL REFERENCES drafts(id), bytes INTEGER NOT NULL, payload TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS provider_draft_imports ("
    "id TEXT PRIMARY KEY NOT NULL REFERENCES drafts(id), payload TEXT NOT NULL)",
};

// A routed draft's row moves only together with its route (at the route's
// write_revision), never enters the device outbox and is never deleted.
const char *const routeTriggers[] = {
    "CREATE TRIGGER IF NOT EXISTS provider_draft_insert BEFORE INSERT ON drafts "
    "WHEN EXISTS (SELECT 1 FROM provider_draft_routes WHERE id = NEW.id AND write_revision != NEW.revision) "
    "BEGIN SELECT RAISE(ABORT, 'Provider draft requires coordinated saving'); END",
    "CREATE TRIGGER IF NOT EXISTS provider_draft_update BEFORE UPDATE ON drafts "
    "WHEN EXISTS (SELECT 1 FROM provider_draft_routes WHERE id = NEW.id AND write_revision != NEW.revision) "
    "BEGIN SELECT RAISE(ABORT, 'Provider draft requires coordinated saving'); END",
    "CREATE TRIGGER IF NOT EXISTS provider_draft_outbox BEFORE INSERT ON outbox "
    "WHEN EXISTS (SELECT 1 FROM provider_draft_routes WHERE id = NEW.entity_id) "
    "BEGIN SELECT RAISE(ABORT, 'Provider draft cannot enter device outbox'); END",
    "CREATE TRIGGER IF NOT EXISTS provider_draft_delete BEFORE DELETE ON drafts "
    "WHEN EXISTS (SELECT 1 FROM provider_draft_routes WHERE id = OLD.id) "
    "BEGIN SELECT RAISE(ABORT, 'Provider draft requires a deletion record'); END",
};

bool hasColumn(Database &db, const QString &table, const QString &column)
{
    return db.columnNames(table).contains(column);
}

// Adds a drafts column holding a JSON default; in a sealed file every row
// gets the default sealed under its own place, and the column its triggers,
// in this same transaction.
void addDraftsJsonColumn(Database &db, std::int64_t version, const DraftSealer &sealer, const QString &column,
                         const QString &defaultJson)
{
    // Returning when the column exists keeps a repeated upgrade from adding it again or resealing
    // rows that already hold values.
    if (hasColumn(db, QStringLiteral("drafts"), column))
        return;
    // The default is one of two fixed literals, never outside text.
    db.exec(QStringLiteral("ALTER TABLE drafts ADD COLUMN %1 TEXT NOT NULL DEFAULT '%2'")
                .arg(quoteIdentifier(column), defaultJson));
    // Plain files keep the literal default in every row and get no per-row sealing here.
    if (version < DraftSchema::firstSealedVersion)
        return;
    // All ids are read before any update, and the scoped select is finished before rows change.
    QStringList ids;
    {
        auto select = db.prepare(QStringLiteral("SELECT id FROM drafts"));
        while (select.step())
            ids << select.text(0);
    }
    auto update = db.prepare(QStringLiteral("UPDATE drafts SET %1 = ?1 WHERE id = ?2").arg(quoteIdentifier(column)));
    for (const QString &id : ids) {
        // Each row needs its own sealed value because the seal context includes the row id. For
        // example, row "a" gets seal("drafts", "a", "attachments", "[]"), and that value would not
        // open in row "b".
        update.bindAll(sealer.seal(QStringLiteral("drafts"), id, column, defaultJson), id);
        update.run();
        // reset lets the same prepared statement be bound and run again for the next id.
        update.reset();
    }
}

} // namespace

void DraftSchema::checkOpenable(Database &db, std::int64_t version, const DraftSealer &sealer)
{
    if (version > currentVersion)
        throw StateError(QStringLiteral("Database requires a newer Veltrano app."));
    if (version < firstSealedVersion)
        return;
    // Every failure below maps to the same "Local key mismatch." error: a missing table, a
    // non-text proof, zero or several proofs, a proof that does not open, or the wrong marker
    // text.
    const auto mismatch = [] { return StateError(QStringLiteral("Local key mismatch.")); };
    if (!db.tableExists(QStringLiteral("local_encryption")))
        throw mismatch();
    QStringList proofs;
    {
        auto select = db.prepare(QStringLiteral("SELECT proof FROM local_encryption"));
        while (select.step()) {
            const SqlValue proof = select.value(0);
            const auto *text = std::get_if<QString>(&proof);
            if (!text)
                throw mismatch();
            proofs << *text;
        }
    }
    // Exactly one proof row is accepted; an empty table and a table with two rows both fail.
    if (proofs.size() != 1)
        throw mismatch();
    QString marker;
    try {
        // The proof is opened under the proof context of the drafts scope, not a per-row context.
        // Decoding and authentication failures both become the mismatch.
        marker = sealer.cipher().open(localEncryptionProofContext(DraftSealer::scope), proofs.front());
    } catch (const FormatError &) {
        throw mismatch();
    } catch (const AuthenticationError &) {
        throw mismatch();
    }
    if (marker != QLatin1String(localEncryptionMarkerText))
        throw mismatch();
}

void DraftSchema::upgrade(Database &db, std::int64_t version, const DraftSealer &sealer, std::int64_t nowMs)
{
    for (const char *sql : tables)
        db.exec(QString::fromLatin1(sql));
    // The two drafts triggers let a routed draft's row be written only at the revision its route
    // already carries, so the route row must be written first in the same transaction. The outbox
    // trigger rejects any routed draft, and the delete trigger blocks deleting one.
    for (const char *sql : routeTriggers)
        db.exec(QString::fromLatin1(sql));

    // cc and bcc are added with an empty-string default, and only for plain versions below 2.
    if (version < 2) {
        for (const char *column : {"cc", "bcc"}) {
            if (!hasColumn(db, QStringLiteral("drafts"), QString::fromLatin1(column)))
                db.exec(QStringLiteral("ALTER TABLE drafts ADD COLUMN %1 TEXT NOT NULL DEFAULT ''")
                            .arg(QString::fromLatin1(column)));
        }
    }
    addDraftsJsonColumn(db, version, sealer, QStringLiteral("attachments"), QStringLiteral("[]"));
    addDraftsJsonColumn(db, version, sealer, QStringLiteral("reply_context"), QStringLiteral("{}"));

    // A newly created table already has created_at, so the column check below finds it and the
    // backfill is skipped.
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS attachment_blobs ("
                           "id TEXT PRIMARY KEY, bytes INTEGER NOT NULL, data TEXT NOT NULL, "
                           "created_at INTEGER NOT NULL DEFAULT 0)"));
    if (!hasColumn(db, QStringLiteral("attachment_blobs"), QStringLiteral("created_at"))) {
        // Blobs stored before the column existed get a full grace period
        // from now rather than none.
        db.exec(QStringLiteral("ALTER TABLE attachment_blobs ADD COLUMN created_at INTEGER NOT NULL DEFAULT 0"));
        // Right after the column is added every row holds 0, so this sets each existing blob to
        // nowMs. For example, nowMs 5000 marks them all as created at 5000.
        db.run(QStringLiteral("UPDATE attachment_blobs SET created_at = ?1"), nowMs);
    }

    // Only sealed files get the column triggers; plain files get none here.
    if (version >= firstSealedVersion) {
        for (const char *column : {"attachments", "reply_context"})
            installSealedColumnTriggers(db, {QStringLiteral("drafts"), QStringLiteral("id"), QString::fromLatin1(column)});
    }
    // Sealed versions 3 to 5 move straight to 6, and versions 0 and 1 move to 2. Versions 2 and 6
    // keep their number.
    if (version >= firstSealedVersion && version < currentVersion)
        db.setUserVersion(currentVersion);
    if (version < 2)
        db.setUserVersion(2);
}

} // namespace veltrano
