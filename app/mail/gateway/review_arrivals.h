#pragma once
// When the records of conflict reviews reached the server, remembered, so
// that pruning decides which reviews are still recent (ProviderDraftReviewed)
// without a session of its own: the first look asks the server for the
// INTERNALDATE of each record's copies, later passes read what it answered.
// A sync pass every 300 s would otherwise sign in once more per pass for as
// long as a review is kept (up to 31 days), only to learn what it already
// knew.
//
// Remembering is sound because neither part of the key moves: a UID names
// the same message for as long as its folder's UIDVALIDITY holds (RFC 9051
// §2.3.1.1), a folder recreated with another UIDVALIDITY is another key, and
// a message's internal date never changes (§2.3.3). The dates live as long
// as the gateway (the process); after a restart the first pass looks once
// more. Each Drafts folder keeps only the dates of copies its latest index
// still lists, so the memory stays within the index's bounds.
//
// A record is old once one of its copies arrived before the cutoff date;
// like SEARCH BEFORE (RFC 9051 §6.4.4) the comparison takes the date as the
// server wrote it and disregards time and zone.

#include "mail/drafts/provider_draft_index.h"
#include "mail/drafts/provider_draft_reviewed.h"
#include "mail/imap/imap_session.h"

#include <QCoroTask>
#include <QDate>
#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

namespace veltrano::gateway {

class ReviewArrivals {
public:
    // The review records of `reviewed` that reached the server on or after
    // `cutoff`, from the dates known; nothing while a record that no known
    // date makes old has a copy whose date is unknown. Forgets the dates of
    // copies `index` no longer lists.
    std::optional<QSet<QString>> recent(const ProviderDraftIndex &index, const ProviderDraftReviewed &reviewed,
                                        QDate cutoff);
    // Asks the server for the dates not known yet, then answers as
    // recent(). A copy the server no longer has makes no record old. Every
    // folder asked is proven by its UIDVALIDITY first.
    QCoro::Task<QSet<QString>> look(imap::ImapSession &session, const ProviderDraftIndex &index,
                                    const ProviderDraftReviewed &reviewed, QDate cutoff);

private:
    // A copy: its folder's target text (mailbox, path, UIDVALIDITY) and UID.
    using Copy = std::pair<QString, std::int64_t>;
    using Dates = QHash<Copy, QDate>;

    Dates &_datesOf(const ProviderDraftIndex &index, const ProviderDraftReviewed &reviewed);
    static std::optional<QSet<QString>> _decide(const ProviderDraftIndex &index, const ProviderDraftReviewed &reviewed,
                                                const Dates &dates, QDate cutoff, bool unknownIsRecent);

    // By the target text of the Drafts folder the dates were learnt for.
    QHash<QString, Dates> _dates;
};

} // namespace veltrano::gateway
