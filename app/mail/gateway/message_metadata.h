#pragma once
// What a header listing learnt about single messages, kept so that opening
// or reading ahead a message needs no second round trip: the message's UID,
// flags, RFC822 size and body structure. Only answers that carry a UID, a
// body structure and a size are kept; beyond 512 entries the oldest
// inserted one goes. Nothing is persisted; closeBrowsing() empties it.
//
// Entries are keyed by messageKey(): a message is the same only within one
// account, folder and UIDVALIDITY.

#include "mail/imap/fetch_record.h"

#include <QHash>
#include <QString>

#include <deque>

namespace veltrano::gateway {

// The account id, the folder path, the folder's UIDVALIDITY and the UID in
// decimal, joined by U+0000 (which none of them can hold). Keys both the
// metadata and the shared body reads.
QString messageKey(const QString &accountId, const QString &folder, qint64 uidValidity, qint64 uid);

class MessageMetadataCache {
public:
    static constexpr qsizetype kMaxEntries = 512;

    // Keeps the answer when it has a UID, a body structure and a size (a
    // later answer for a kept key replaces it in place); then the oldest
    // entries go until at most kMaxEntries remain.
    void remember(const QString &key, const imap::FetchRecord &record);
    // The kept answer, or nullptr. Valid until the next change.
    const imap::FetchRecord *find(const QString &key) const;
    void clear();
    qsizetype size() const { return _entries.size(); }

private:
    QHash<QString, imap::FetchRecord> _entries;
    std::deque<QString> _order; // insertion order, oldest first
};

} // namespace veltrano::gateway
