// The write rules of the offline mailbox cache: an optimistic revision check
// per snapshot, refresh tokens checked against the owner's generation, and
// the size rules that keep one account's copy bounded.
//
// A write changes nothing unless all of it commits: the row, the pruning,
// the removal of lists the folder list no longer names, and the owner's new
// generation happen in one immediate transaction.

#include "data/cache/mailbox_cache_changed.h"
#include "data/cache/mailbox_cache_identity.h"
#include "data/cache/mailbox_cache_store.h"

#include "core/crypto.h"

#include <QScopeGuard>

#include <algorithm>
#include <vector>

namespace veltrano {

void MailboxCacheStore::write(const Write &write)
{
    // Encoded and sealed before the transaction: a snapshot that is too large
    // is refused without touching the file, and the lock is held only for
    // the statements.
    // Both go into buffers kept from the last write, so their pages are
    // already mapped. Each piece of the plaintext is sealed where it lies as
    // soon as it is whole, which overwrites it; on failure what is left is
    // cleared.
    auto clearLeft = qScopeGuard([this] {
        for (QByteArray &piece : _plaintextPieces)
            crypto::secureClear(piece);
    });
    MailboxSnapshotCipher::TextSealer sealer(_cipher, write.scope, write.name, _storedBuffer);
    const auto seal = [this, &sealer](size_t index) { sealer.add(_plaintextPieces[index]); };
    if (const auto *writeText = std::get_if<ListWriter>(&write.list)) {
        (*writeText)(_plaintextPieces, seal);
    } else {
        _plaintextPieces.resize(1);
        MailboxSnapshotCipher::plaintext(std::get<json::Json>(write.list), _plaintextPieces.front());
        seal(0);
    }
    MailboxSnapshotCipher::checkPlaintextSize(sealer.plainBytes());
    sealer.finish();
    clearLeft.dismiss();
    const QByteArray &stored = _storedBuffer;

    Transaction transaction(_db, Transaction::Kind::Immediate);
    try {
        const std::int64_t newGeneration = writeInTransaction(write, stored);
        transaction.commit();
        if (write.refresh)
            write.refresh->moveTo(newGeneration);
    } catch (...) {
        // The kept list sizes may have taken changes that rolled back.
        _listSizes.forget();
        throw;
    }
}

std::optional<std::int64_t> MailboxCacheStore::writtenRevision(const QString &scope, const QString &name)
{
    const MailboxCacheListSizes::List *known = _listSizes.written(_db, scope, name);
    return known ? std::optional(known->revision) : std::nullopt;
}

std::int64_t MailboxCacheStore::writeInTransaction(const Write &write, const QByteArray &stored)
{
    auto ownerRow = _db.prepare(QStringLiteral("SELECT owner FROM cache_owners WHERE scope = ?1"));
    ownerRow.bind(1, write.scope);
    // No owner: the account was forgotten or the cache cleared since this
    // operation registered the scope.
    if (!ownerRow.step())
        throw MailboxCacheChanged();
    const QString owner = ownerRow.text(0);

    if (const std::optional<MailboxCacheRefresh> &token = write.refresh) {
        if (token->issuer() != _id || token->scope() != write.scope || token->owner() != owner
            || generation(owner) != token->generation())
            throw MailboxCacheChanged();
    }
    auto current = _db.prepare(QStringLiteral("SELECT rowid, revision FROM snapshots WHERE scope = ?1 AND name = ?2"));
    current.bindAll(write.scope, write.name);
    const bool exists = current.step();
    std::int64_t rowid = exists ? current.integer(0) : 0;
    if ((exists ? current.integer(1) : 0) != write.expectedRevision)
        throw MailboxCacheChanged();

    // Sizes as they were before this write, so the row's old length is
    // replaced rather than read again.
    _listSizes.lists(_db, write.scope);
    const std::int64_t now = _clock->now().toMSecsSinceEpoch();
    const std::int64_t newRevision = write.expectedRevision + 1;
    // A plain UPDATE or INSERT, not an upsert with RETURNING: SQLite runs
    // RETURNING as a trigger, and a statement with a trigger inside a
    // transaction keeps a statement journal, a copy of every page it changes
    // (megabytes of overflow pages written to a temporary file per save).
    if (exists) {
        _db.run(QStringLiteral("UPDATE snapshots SET revision = ?2, encrypted = ?3, updated = ?4 WHERE rowid = ?1"),
                rowid, newRevision, Utf8Text{stored}, now);
    } else {
        _db.run(QStringLiteral("INSERT INTO snapshots (scope, name, revision, encrypted, updated) "
                               "VALUES (?1, ?2, ?3, ?4, ?5)"),
                write.scope, write.name, newRevision, Utf8Text{stored}, now);
        rowid = _db.lastInsertRowId();
    }
    _listSizes.put(write.scope, {rowid, write.name, now, stored.size(), newRevision, true});
    prune(write.scope, write.name);
    if (write.keepNames)
        keepOnly(write.scope, *write.keepNames);
    return advanceGeneration(owner);
}

// Keeps the message lists of the scope within kMaxMessageListChars: the row
// just written counts first (one snapshot cannot reach the limit, so it
// always stays, whatever the clock says), then the most recently written.
// The first list that takes the running total past the limit goes, with
// every older one.
void MailboxCacheStore::prune(const QString &scope, const QString &writtenName)
{
    std::vector<MailboxCacheListSizes::List> &lists = _listSizes.lists(_db, scope);
    std::sort(lists.begin(), lists.end(), [&writtenName](const auto &a, const auto &b) {
        const bool aWritten = a.name == writtenName, bWritten = b.name == writtenName;
        if (aWritten != bWritten)
            return aWritten;
        return a.updated != b.updated ? a.updated > b.updated : a.rowid > b.rowid;
    });
    std::int64_t total = 0;
    const auto firstDoomed = std::find_if(lists.begin(), lists.end(), [&total](const auto &list) {
        total += list.chars;
        return total > kMaxMessageListChars;
    });
    for (auto list = firstDoomed; list != lists.end(); ++list)
        _db.run(QStringLiteral("DELETE FROM snapshots WHERE rowid = ?1"), list->rowid);
    lists.erase(firstDoomed, lists.end());
}

void MailboxCacheStore::keepOnly(const QString &scope, const QSet<QString> &names)
{
    auto stored = _db.prepare(QStringLiteral("SELECT name FROM snapshots WHERE scope = ?1"));
    stored.bind(1, scope);
    QStringList doomed;
    while (stored.step()) {
        QString name = stored.text(0);
        if (!names.contains(name))
            doomed.append(std::move(name));
    }
    for (const QString &name : doomed)
        _db.run(QStringLiteral("DELETE FROM snapshots WHERE scope = ?1 AND name = ?2"), scope, name);
    std::erase_if(_listSizes.lists(_db, scope), [&names](const auto &list) { return !names.contains(list.name); });
}

} // namespace veltrano
