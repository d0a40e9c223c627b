#include "data/cache/mailbox_cache_store.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/sqlite_value_reader.h"

#include <atomic>
#include <cstring>

namespace veltrano {
namespace {

std::uint64_t nextStoreId()
{
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

// Opens the connection and brings the schema to version 1; the key is not
// needed for that. Any failure destroys `db`, which closes the connection.
Database openSchema(const QString &path)
{
    Database db(path);
    // Set before the first read: while another process switches a new file
    // to WAL it holds an exclusive lock, and a read without a busy timeout
    // would fail at once instead of waiting for it.
    db.setBusyTimeout(MailboxCacheStore::kBusyTimeoutMs);
    const std::int64_t version = db.userVersion();
    if (version > MailboxCacheStore::kSchemaVersion)
        throw StateError(QStringLiteral("Newer mail cache format."));
    // Snapshots run to megabytes: large pages keep a list's overflow chain
    // short (a 4 KiB page makes every megabyte some 250 page reads, writes
    // and, with secure delete, zeroings). It only takes effect while the
    // file is new; existing files keep their page size and open as before.
    db.exec(QStringLiteral("PRAGMA page_size=%1").arg(MailboxCacheStore::kPageBytes));
    db.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    db.exec(QStringLiteral("PRAGMA synchronous=FULL"));
    // Room for a whole list being written and the one it replaces, so a
    // write does not spill pages into the log before it commits.
    db.exec(QStringLiteral("PRAGMA cache_size=-%1").arg(MailboxCacheStore::kPageCacheKiB));
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS snapshots (scope TEXT NOT NULL, name TEXT NOT NULL, "
                           "revision INTEGER NOT NULL, encrypted TEXT NOT NULL, "
                           "updated INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (scope, name))"));
    // Files written before `updated` existed are upgraded in place; their
    // rows count as written at time 0, so they are the first to be pruned.
    if (!db.columnNames(QStringLiteral("snapshots")).contains(QStringLiteral("updated")))
        db.exec(QStringLiteral("ALTER TABLE snapshots ADD COLUMN updated INTEGER NOT NULL DEFAULT 0"));
    db.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS cache_owners (scope TEXT PRIMARY KEY, owner TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS cache_generations (owner TEXT PRIMARY KEY, generation INTEGER NOT NULL)"));
    if (version != MailboxCacheStore::kSchemaVersion)
        db.setUserVersion(MailboxCacheStore::kSchemaVersion);
    return db;
}

QByteArray decodeKey(const QString &text)
{
    const StateError invalid(QStringLiteral("Invalid offline mail key."));
    QByteArray key;
    try {
        key = encoding::base64Decode(QStringView(text));
    } catch (const FormatError &) {
        throw invalid;
    }
    if (key.size() != crypto::aes256KeyBytes) {
        crypto::secureClear(key);
        throw invalid;
    }
    return key;
}

} // namespace

QCoro::Task<std::unique_ptr<MailboxCacheStore>> MailboxCacheStore::open(QString path, MailCacheVault vault,
                                                                        Clock &clock, RandomSource &random)
{
    Database db = openSchema(path);
    QByteArray key;
    {
        // The immediate transaction makes key creation single: a second
        // process opening a new cache waits here and then finds our key. It
        // suspends inside the transaction only because nobody else holds this
        // connection yet.
        Transaction transaction(db, Transaction::Kind::Immediate);
        const std::optional<QString> stored = co_await vault.read();
        if (stored) {
            key = decodeKey(*stored);
        } else {
            // Sealed rows without their key can never be opened again; a new
            // key would only hide that. They stay until the cache is cleared
            // or its file removed.
            if (db.scalar(QStringLiteral("SELECT 1 FROM snapshots LIMIT 1")))
                throw StateError(QStringLiteral("The original offline mail key is missing."));
            key = random.bytes(crypto::aes256KeyBytes);
            const QString text = encoding::base64Encode(key);
            co_await vault.write(text);
        }
        transaction.commit();
    }
    co_return std::unique_ptr<MailboxCacheStore>(new MailboxCacheStore(std::move(db), std::move(key), clock, random));
}

MailboxCacheStore::MailboxCacheStore(Database db, QByteArray key, Clock &clock, RandomSource &random)
    : _id(nextStoreId()), _db(std::move(db)), _cipher(std::move(key), random), _clock(&clock)
{
}

void MailboxCacheStore::registerScope(const QString &scope, const QString &owner)
{
    _db.run(QStringLiteral("INSERT INTO cache_owners (scope, owner) VALUES (?1, ?2) ON CONFLICT (scope) DO NOTHING"),
            scope, owner);
    _db.run(QStringLiteral("INSERT INTO cache_generations (owner, generation) VALUES (?1, 0) "
                           "ON CONFLICT (owner) DO NOTHING"),
            owner);
}

std::int64_t MailboxCacheStore::generation(const QString &owner)
{
    auto select = _db.prepare(QStringLiteral("SELECT generation FROM cache_generations WHERE owner = ?1"));
    select.bind(1, owner);
    return select.step() ? select.integer(0) : 0;
}

std::int64_t MailboxCacheStore::revision(const QString &scope, const QString &name)
{
    auto select = _db.prepare(QStringLiteral("SELECT revision FROM snapshots WHERE scope = ?1 AND name = ?2"));
    select.bindAll(scope, name);
    return select.step() ? select.integer(0) : 0;
}

MailboxCacheStore::Snapshot MailboxCacheStore::read(const QString &scope, const QString &name)
{
    Snapshot snapshot;
    snapshot.revision = readStored(scope, name, [&](qsizetype length, const MailboxSnapshotCipher::StoredReader &read) {
        snapshot.list = _cipher.open(scope, name, length, read);
    });
    return snapshot;
}

std::int64_t MailboxCacheStore::readEach(const QString &scope, const QString &name,
                                         json::BulkReader::ArrayVisitor &visitor)
{
    const std::int64_t revision =
        readStored(scope, name, [&](qsizetype length, const MailboxSnapshotCipher::StoredReader &read) {
            _cipher.openEach(scope, name, length, read, visitor);
        });
    if (revision == 0)
        visitor.begin(0);
    return revision;
}

std::int64_t MailboxCacheStore::readStored(const QString &scope, const QString &name, const OpenStored &open)
{
    // typeof() reads only the value's type, not the megabytes of its text.
    auto select = _db.prepare(QStringLiteral("SELECT revision, rowid, typeof(encrypted) = 'text' FROM snapshots "
                                             "WHERE scope = ?1 AND name = ?2"));
    select.bindAll(scope, name);
    if (!select.step())
        return 0;
    const std::int64_t revision = select.integer(0);
    const std::int64_t rowid = select.integer(1);
    if (select.integer(2) == 0) {
        // Not text: the strict column reader refuses it, as any other row.
        auto value = _db.prepare(QStringLiteral("SELECT encrypted FROM snapshots WHERE rowid = ?1"));
        value.bind(1, rowid);
        value.step();
        const QByteArrayView stored = value.textBytes(0);
        open(stored.size(), [stored](qsizetype offset, char *to, qsizetype bytes) {
            std::memcpy(to, stored.data() + offset, size_t(bytes));
        });
        return revision;
    }
    // Read in parts while `select` is still on the row: one read
    // transaction for both.
    const SqliteValueReader text(_db, "snapshots", "encrypted", rowid);
    open(text.size(), [&text](qsizetype offset, char *to, qsizetype bytes) { text.read(offset, to, bytes); });
    return revision;
}

void MailboxCacheStore::forgetOwner(const QString &owner)
{
    _listSizes.forget();
    Transaction transaction(_db, Transaction::Kind::Immediate);
    _db.run(QStringLiteral("DELETE FROM snapshots WHERE scope IN (SELECT scope FROM cache_owners WHERE owner = ?1)"),
            owner);
    _db.run(QStringLiteral("DELETE FROM cache_owners WHERE owner = ?1"), owner);
    advanceGeneration(owner);
    transaction.commit();
}

void MailboxCacheStore::clearAll()
{
    _listSizes.forget();
    Transaction transaction(_db, Transaction::Kind::Immediate);
    _db.exec(QStringLiteral("DELETE FROM snapshots;"
                            "DELETE FROM cache_owners;"
                            "UPDATE cache_generations SET generation = generation + 1"));
    transaction.commit();
}

MailboxCacheUsage MailboxCacheStore::usage()
{
    auto select =
        _db.prepare(QStringLiteral("SELECT count(*), coalesce(sum(length(encrypted)), 0) FROM snapshots"));
    select.step();
    return {.bytes = select.integer(1), .count = select.integer(0)};
}

std::int64_t MailboxCacheStore::advanceGeneration(const QString &owner)
{
    _db.run(QStringLiteral("INSERT INTO cache_generations (owner, generation) VALUES (?1, 1) "
                           "ON CONFLICT (owner) DO UPDATE SET generation = generation + 1"),
            owner);
    return generation(owner);
}

} // namespace veltrano
