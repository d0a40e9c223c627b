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

#include <vector>

namespace veltrano {

void MailboxCacheStore::write(const Write &write)
{
    // Encoded and sealed before the transaction: a snapshot that is too large
    // is refused without touching the file, and the lock is held only for
    // the statements.
    const QByteArray plaintext = MailboxSnapshotCipher::plaintext(write.list);
    const QString stored = _cipher.seal(write.scope, write.name, plaintext);

    Transaction transaction(_db, Transaction::Kind::Immediate);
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
    if (revision(write.scope, write.name) != write.expectedRevision)
        throw MailboxCacheChanged();

    _db.run(QStringLiteral("INSERT INTO snapshots (scope, name, revision, encrypted, updated) "
                           "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (scope, name) DO UPDATE SET "
                           "revision = excluded.revision, encrypted = excluded.encrypted, "
                           "updated = excluded.updated"),
            write.scope, write.name, write.expectedRevision + 1, stored, std::int64_t(_clock->now().toMSecsSinceEpoch()));
    prune(write.scope, write.name);
    if (write.keepNames)
        keepOnly(write.scope, *write.keepNames);
    const std::int64_t newGeneration = advanceGeneration(owner);
    transaction.commit();
    if (write.refresh)
        write.refresh->moveTo(newGeneration);
}

// Keeps the message lists of the scope within kMaxMessageListChars: the row
// just written counts first (one snapshot cannot reach the limit, so it
// always stays, whatever the clock says), then the most recently written.
// The first list that takes the running total past the limit goes, with
// every older one.
void MailboxCacheStore::prune(const QString &scope, const QString &writtenName)
{
    auto lists = _db.prepare(QStringLiteral("SELECT rowid, length(encrypted) FROM snapshots "
                                            "WHERE scope = ?1 AND name <> ?2 "
                                            "ORDER BY name = ?3 DESC, updated DESC, rowid DESC"));
    lists.bindAll(scope, mail_cache::folderListName(), writtenName);
    std::vector<std::int64_t> doomed;
    std::int64_t total = 0;
    while (lists.step()) {
        total += lists.integer(1);
        if (total > kMaxMessageListChars)
            doomed.push_back(lists.integer(0));
    }
    for (const std::int64_t rowid : doomed)
        _db.run(QStringLiteral("DELETE FROM snapshots WHERE rowid = ?1"), rowid);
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
}

} // namespace veltrano
