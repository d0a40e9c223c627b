/*
 * Builds cache keys and keeps a bounded store of fetched header records in insertion order. A
 * std::list holds the entries oldest first, and a hash maps each key to its list node.
 */
#include "mail/gateway/message_metadata.h"

namespace veltrano::gateway {

QString metadataKey(const QString &accountId, const QString &folder, qint64 uidValidity, qint64 uid)
{
    const QChar separator(u'\0');
    return accountId + separator + folder + separator + QString::number(uidValidity) + separator
           + QString::number(uid);
}

void MessageMetadataCache::remember(const QString &accountId, const QString &folder, quint32 uidValidity,
                                    const QList<imap::FetchRecord> &records)
{
    for (const imap::FetchRecord &record : records) {
        if (!record.uid || !record.rfc822Size || !record.bodyStructure)
            continue;
        const QString key = metadataKey(accountId, folder, uidValidity, *record.uid);
        if (const auto found = _index.constFind(key); found != _index.cend()) {
            (*found)->second = record;
            continue;
        }
        _entries.emplace_back(key, record);
        // A std::list iterator stays valid when other nodes are added or removed, so eviction only
        // has to drop the evicted key from the index.
        _index.insert(key, std::prev(_entries.end()));
    }
    // Example: 510 entries plus 5 new keys make 515, so the three oldest entries are dropped.
    while (_entries.size() > size_t(kCapacity)) {
        _index.remove(_entries.front().first);
        _entries.pop_front();
    }
}

const imap::FetchRecord *MessageMetadataCache::find(const QString &key) const
{
    const auto found = _index.constFind(key);
    // The pointer stays valid until that entry is evicted or the cache is cleared.
    return found == _index.cend() ? nullptr : &(*found)->second;
}

void MessageMetadataCache::clear()
{
    _index.clear();
    _entries.clear();
}

} // namespace veltrano::gateway
