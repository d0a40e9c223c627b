/*
 * Opens and upgrades the settings database and implements ClientStore's reads, meta-table writes,
 * conflict and queue maintenance, and checks. Each sealed value is bound through seal() and open()
 * to its table, row key and column, so every read of a sealed column needs that row's key, bound
 * or fetched. The constructor opens the file with the cipher copy the store already holds, and
 * close() ends the change stream before the connection. The operation gate is built on first use
 * from the stored path and clock.
 */
#include "data/settings/client_store.h"

#include "core/errors.h"
#include "data/settings/sync_meta_conflict.h"
#include "domain/draft_attachment.h"

#include <utility>

namespace veltrano {

namespace {

const QString scope = QStringLiteral("settings");

// Sealed columns in the order migrate() handles them.
const std::vector<SealedColumn> &sealedColumns()
{
    // Each entry is a table, its row-key column and its sealed column: the same triples that
    // seal() and open() use for these tables below.
    static const std::vector<SealedColumn> columns{
        {QStringLiteral("records"), QStringLiteral("id"), QStringLiteral("payload")},
        {QStringLiteral("changes"), QStringLiteral("change_id"), QStringLiteral("payload")},
        {QStringLiteral("sync_meta"), QStringLiteral("key"), QStringLiteral("value")},
        {QStringLiteral("sync_conflicts"), QStringLiteral("id"), QStringLiteral("record")},
    };
    return columns;
}

Database openDatabase(const QString &path, const LocalCipher &cipher)
{
    // Any failure below destroys `db`, which closes the connection.
    Database db(path);
    // Set before the first read: while another process switches a new file
    // to WAL it holds an exclusive lock, and a read without a busy timeout
    // would fail at once instead of waiting for it.
    db.setBusyTimeout(5000);
    const std::int64_t version = db.userVersion();
    if (version > ClientStore::schemaVersion)
        throw StateError(QStringLiteral("App settings require a newer version of Veltrano."));
    // Makes the database use WAL; the FULL setting below makes each commit sync the log, the cost
    // setSyncMeta avoids for unchanged values.
    db.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    db.exec(QStringLiteral("PRAGMA synchronous=FULL"));
    db.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS records (id TEXT PRIMARY KEY, kind TEXT NOT NULL, "
        "revision INTEGER NOT NULL, payload TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS changes (sequence INTEGER PRIMARY KEY AUTOINCREMENT, "
        "change_id TEXT UNIQUE NOT NULL, entity_id TEXT NOT NULL, kind TEXT NOT NULL, "
        "base_revision INTEGER NOT NULL, payload TEXT NOT NULL);"));
    // Version 1 marks the first two tables as created; a file already at 1 or 2 keeps its number,
    // and migrate() is given the target version 2.
    if (version < 1)
        db.setUserVersion(1);
    // sync_heads and sync_attempts are part of the file format; nothing reads
    // or writes them.
    db.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS sync_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS sync_heads (id TEXT PRIMARY KEY, revision INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS sync_attempts (id TEXT PRIMARY KEY, base INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS sync_conflicts (id TEXT PRIMARY KEY, record TEXT NOT NULL);"));
    // Runs only after all four tables exist, since migrate() is handed all four sealed columns,
    // including sync_conflicts created just above.
    cipher.migrate(db, scope, ClientStore::schemaVersion, sealedColumns());
    return db;
}

// Visits maps and lists at any depth. In a map, a text under "attachments"
// is a draft-attachment list whose ids are kept; every other value is
// searched in turn. Nesting is bounded by the JSON parser's depth limit.
void collectAttachmentIds(const json::Json &value, QSet<QString> &ids)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // Only a text counts: an "attachments" member holding an array or object is searched
            // as ordinary JSON instead.
            if (it.key() == "attachments" && it.value().is_string()) {
                for (const DraftAttachment &attachment : DraftAttachment::decode(json::toQString(it.value())))
                    ids.insert(attachment.id());
            } else {
                collectAttachmentIds(it.value(), ids);
            }
        }
    } else if (value.is_array()) {
        for (const json::Json &item : value)
            collectAttachmentIds(item, ids);
    }
}

} // namespace

// _cipher is declared, and so initialised, before _db, so openDatabase() receives the store's own
// initialised copy.
ClientStore::ClientStore(const QString &path, const LocalCipher &cipher, Clock &clock, RandomSource &random)
    : _path(path), _cipher(cipher), _clock(&clock), _random(&random),
      _db(openDatabase(path, _cipher))
{
}

// Closing here lets listeners receive closed() even when the owner never called close().
ClientStore::~ClientStore() { close(); }

QString ClientStore::seal(const QString &table, const QString &keyValue, const QString &column,
                          const QString &plain) const
{
    return _cipher.seal(sealedValueContext(scope, table, keyValue, column), plain);
}

QString ClientStore::open(const QString &table, const QString &keyValue, const QString &column,
                          const QString &sealed) const
{
    return _cipher.open(sealedValueContext(scope, table, keyValue, column), sealed);
}

json::Json ClientStore::decodeObject(const QString &text) const
{
    json::Json value = json::parse(text);
    json::asObject(value);
    return value;
}

std::optional<json::Json> ClientStore::read(const QString &id)
{
    auto s = _db.prepare(QStringLiteral("SELECT payload FROM records WHERE id = ?1"));
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return decodeObject(open(QStringLiteral("records"), id, QStringLiteral("payload"), s.text(0)));
}

std::int64_t ClientStore::revision(const QString &id)
{
    // A missing row counts as revision 0, which the first save of that id turns into 1.
    const auto value = _db.scalar(QStringLiteral("SELECT revision FROM records WHERE id = ?1"), id);
    if (!value)
        return 0;
    const auto *revision = std::get_if<std::int64_t>(&*value);
    if (!revision)
        throw TypeError(QStringLiteral("Column revision holds no integer."));
    return *revision;
}

void ClientStore::save(const QString &id, const QString &kind, const json::Json &payload)
{
    // Goes through saveAll so a single save gets the same checks, change queueing and local-change
    // event as a batch.
    saveAll({ClientRecord{id, kind, payload}});
}

std::optional<QString> ClientStore::syncMeta(const QString &key)
{
    auto s = _db.prepare(QStringLiteral("SELECT value FROM sync_meta WHERE key = ?1"));
    s.bind(1, key);
    if (!s.step())
        return std::nullopt;
    return open(QStringLiteral("sync_meta"), key, QStringLiteral("value"), s.text(0));
}

void ClientStore::writeMeta(const QString &key, const QString &value)
{
    // Upsert on the key; the value is sealed with the key in its context, so each key has its own
    // sealed text.
    _db.run(QStringLiteral("INSERT INTO sync_meta VALUES (?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value"),
            key, seal(QStringLiteral("sync_meta"), key, QStringLiteral("value"), value));
}

void ClientStore::setSyncMeta(const QString &key, const QString &value)
{
    // A value equal to the stored one is not written again: the write would
    // change nothing a reader sees and still cost a commit, which syncs the
    // log to disk. A stored value that does not open is overwritten.
    try {
        // Example: an absent key gives nothing, which never equals a value, so the first set of
        // any key always writes.
        if (syncMeta(key) == value)
            return;
    } catch (const Failure &) {
    }
    writeMeta(key, value);
}

void ClientStore::compareAndSetSyncMeta(const QString &key, const std::optional<QString> &expected,
                                        const QString &value)
{
    // The write lock is taken before the read, so no other connection can
    // change the key between the check and the write.
    Transaction transaction(_db, Transaction::Kind::Immediate);
    // Example: expected nothing with the key absent passes; expected nothing with any stored value
    // throws before anything is written.
    if (syncMeta(key) != expected)
        throw SyncMetaConflict();
    writeMeta(key, value);
    transaction.commit();
}

void ClientStore::removeSyncMeta(const QString &key)
{
    _db.run(QStringLiteral("DELETE FROM sync_meta WHERE key = ?1"), key);
}

bool ClientStore::isImapManaged(const QString &recordId)
{
    // Any route counts, whatever group it names; the route of "preferences", for example, is under
    // "imap-signature-route:preferences".
    return _db.scalar(QStringLiteral("SELECT 1 FROM sync_meta WHERE key = ?1"),
                      QStringLiteral("imap-signature-route:") + recordId)
        .has_value();
}

std::vector<json::Json> ClientStore::conflicts()
{
    std::vector<json::Json> out;
    auto s = _db.prepare(QStringLiteral("SELECT id, record FROM sync_conflicts ORDER BY rowid"));
    // Each row is opened and decoded as it is read, so one undecodable row fails the whole list.
    while (s.step())
        out.push_back(decodeObject(open(QStringLiteral("sync_conflicts"), s.text(0), QStringLiteral("record"), s.text(1))));
    return out;
}

void ClientStore::clearConflict(const QString &id)
{
    _db.run(QStringLiteral("DELETE FROM sync_conflicts WHERE id = ?1"), id);
}

std::vector<json::Json> ClientStore::pendingRows(const std::optional<QString> &entityId)
{
    auto s = _db.prepare(QStringLiteral("SELECT sequence, change_id, entity_id, kind, base_revision, payload "
                                        "FROM changes WHERE ?1 IS NULL OR entity_id = ?1 ORDER BY sequence"));
    s.bind(1, entityId);
    std::vector<json::Json> out;
    while (s.step()) {
        const QString changeId = s.text(1);
        json::Json row = json::Json::object();
        row["sequence"] = s.integer(0);
        row["change_id"] = changeId.toStdString();
        row["entity_id"] = s.text(2).toStdString();
        row["kind"] = s.text(3).toStdString();
        row["base_revision"] = s.integer(4);
        // Each payload opens under its change id, the row key writeRecord sealed it with.
        row["payload"] = open(QStringLiteral("changes"), changeId, QStringLiteral("payload"), s.text(5)).toStdString();
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<json::Json> ClientStore::pending() { return pendingRows(std::nullopt); }

void ClientStore::discardPending(const QString &recordId)
{
    // Removes every queued change of the record, whatever its sequence; the record itself and its
    // revision stay.
    _db.run(QStringLiteral("DELETE FROM changes WHERE entity_id = ?1"), recordId);
}

std::vector<ClientRecord> ClientStore::recordsOfKind(const QString &kind)
{
    std::vector<ClientRecord> out;
    auto s = _db.prepare(QStringLiteral("SELECT id, payload FROM records WHERE kind = ?1 ORDER BY rowid"));
    s.bind(1, kind);
    while (s.step()) {
        const QString id = s.text(0);
        out.push_back({id, kind, decodeObject(open(QStringLiteral("records"), id, QStringLiteral("payload"), s.text(1)))});
    }
    return out;
}

QSet<QString> ClientStore::retainedDraftAttachmentIds()
{
    QSet<QString> ids;
    for (const json::Json &conflict : conflicts())
        collectAttachmentIds(conflict, ids);
    auto s = _db.prepare(QStringLiteral("SELECT key, value FROM sync_meta WHERE key LIKE 'recovery:%' ORDER BY rowid"));
    while (s.step()) {
        const QString key = s.text(0);
        // Unlike conflict records, these values need not be objects: any JSON value is parsed and
        // searched.
        collectAttachmentIds(json::parse(open(QStringLiteral("sync_meta"), key, QStringLiteral("value"), s.text(1))), ids);
    }
    return ids;
}

QStringList ClientStore::integrityIssues()
{
    QStringList issues;
    // quick_check yields a single "ok" row when it finds nothing, otherwise one row per problem,
    // so an intact file gives an empty list.
    auto s = _db.prepare(QStringLiteral("PRAGMA quick_check"));
    while (s.step()) {
        const QString line = s.text(0);
        if (line.compare(QLatin1String("ok"), Qt::CaseInsensitive) != 0)
            issues << line;
    }
    return issues;
}

void ClientStore::rebuildIndexes() { _db.exec(QStringLiteral("REINDEX")); }

const SyncOperationGate &ClientStore::operationGate()
{
    // Built on the first call and kept, so the returned reference stays valid for the store's
    // lifetime.
    if (!_gate)
        _gate = SyncOperationGate::forDatabase(_path, *_clock);
    return *_gate;
}

void ClientStore::close()
{
    // The stream ends first, so listeners hear closed() while the connection still exists.
    _changes.close();
    _db.close();
}

} // namespace veltrano
