/*
 * Steps the key store's one connection through lock, write and release: lock() leaves an exclusive
 * transaction open, insertProof() writes inside it, and commitAndClose() or abandon() ends it,
 * with destruction ending in abandon().
 */
#include "data/local/local_key_store.h"

#include <QDir>

namespace veltrano {

LocalKeyStore::LocalKeyStore(const QString &folder) : _db(QDir(folder).filePath(QLatin1String(fileName))) {}

LocalKeyStore::~LocalKeyStore() { abandon(); }

std::optional<QString> LocalKeyStore::lock()
{
    _db.setBusyTimeout(0);
    _db.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    _db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS local_key (id INTEGER PRIMARY KEY CHECK(id=1), proof TEXT NOT NULL)"));
    auto read = _db.prepare(QStringLiteral("SELECT proof FROM local_key WHERE id = 1"));
    // An empty table returns nothing while the transaction stays open, so the caller can insert
    // the first proof under the same lock.
    if (!read.step())
        return std::nullopt;
    return read.text(0);
}

void LocalKeyStore::insertProof(const QString &sealedProof)
{
    _db.run(QStringLiteral("INSERT INTO local_key (id, proof) VALUES (1, ?1)"), sealedProof);
}

void LocalKeyStore::commitAndClose()
{
    _db.exec(QStringLiteral("COMMIT"));
    _db.close();
}

void LocalKeyStore::abandon() noexcept
{
    if (!_db.isOpen())
        return;
    try {
        if (_db.inTransaction())
            _db.exec(QStringLiteral("ROLLBACK"));
    } catch (const std::exception &) {
        // Closing the connection rolls back all the same.
    }
    _db.close();
}

} // namespace veltrano
