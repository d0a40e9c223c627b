#pragma once
// The header records that Yahoo header listings bring back with their
// RFC822 size and body structure, remembered for the read path: a message
// opened from such a list needs no structure fetch, and read-ahead knows its
// size. The gateway holds one cache for its life; closeBrowsing() empties it.
//
// Keys name one message of one folder incarnation: the account id, the
// folder path, the folder's UIDVALIDITY and the UID in decimal, joined by
// U+0000 (metadataKey). A UID is only meaningful under its UIDVALIDITY
// (RFC 9051 §2.3.1.1), so a changed folder never finds an old record.
//
// Invariants: at most kCapacity entries; entries keep the order in which
// their keys were first stored (storing a key again replaces the record in
// place); beyond the capacity the oldest entry goes first.

#include "mail/imap/fetch_record.h"

#include <QHash>
#include <QList>
#include <QString>

#include <list>
#include <utility>

namespace veltrano::gateway {

QString metadataKey(const QString &accountId, const QString &folder, qint64 uidValidity, qint64 uid);

class MessageMetadataCache {
public:
    static constexpr qsizetype kCapacity = 512;

    // Stores each record that carries a UID, an RFC822 size and a body
    // structure, then evicts the oldest entries beyond the capacity.
    void remember(const QString &accountId, const QString &folder, quint32 uidValidity,
                  const QList<imap::FetchRecord> &records);
    // The remembered record, or nullptr.
    const imap::FetchRecord *find(const QString &key) const;
    qsizetype size() const { return _index.size(); }
    void clear();

private:
    using Entries = std::list<std::pair<QString, imap::FetchRecord>>;
    Entries _entries; // oldest first
    QHash<QString, Entries::iterator> _index;
};

} // namespace veltrano::gateway
