#include "mail/gateway/message_metadata.h"

namespace veltrano::gateway {

QString messageKey(const QString &accountId, const QString &folder, qint64 uidValidity, qint64 uid)
{
    const QChar separator(u'\0');
    return accountId + separator + folder + separator + QString::number(uidValidity) + separator
        + QString::number(uid);
}

void MessageMetadataCache::remember(const QString &key, const imap::FetchRecord &record)
{
    if (!record.uid || !record.bodyStructure || !record.rfc822Size)
        return;
    const auto kept = _entries.find(key);
    if (kept != _entries.end()) {
        *kept = record;
        return;
    }
    _entries.insert(key, record);
    _order.push_back(key);
    while (_entries.size() > kMaxEntries) {
        _entries.remove(_order.front());
        _order.pop_front();
    }
}

const imap::FetchRecord *MessageMetadataCache::find(const QString &key) const
{
    const auto kept = _entries.constFind(key);
    return kept == _entries.cend() ? nullptr : &*kept;
}

void MessageMetadataCache::clear()
{
    _entries.clear();
    _order.clear();
}

} // namespace veltrano::gateway
