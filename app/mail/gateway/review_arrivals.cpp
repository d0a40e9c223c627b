/*
 * Caches, for each Drafts folder, the server arrival date of every copy of a conflict-review
 * record, and uses those dates to decide which records are still recent. _datesOf trims the cache
 * to the copies the current index lists for the current review records, and _decide applies the
 * cutoff. recent answers from the cache alone, while look first selects each folder holding copies
 * with unknown dates and fetches their INTERNALDATE.
 */
#include "mail/gateway/review_arrivals.h"

#include "domain/mail_failure.h"
#include "mail/imap/sequence_set.h"

#include <QList>

namespace veltrano::gateway {

ReviewArrivals::Dates &ReviewArrivals::_datesOf(const ProviderDraftIndex &index, const ProviderDraftReviewed &reviewed)
{
    // The cache is keyed by the index's Drafts target, so a Drafts folder recreated with a new
    // UIDVALIDITY starts with an empty cache.
    Dates &dates = _dates[index.target().encode()];
    QSet<Copy> listed;
    for (const QString &record : reviewed.reviewRecords()) {
        if (const QList<ProviderDraftCopy> *copies = index.copiesOf(record)) {
            for (const ProviderDraftCopy &copy : *copies)
                listed.insert({copy.target.encode(), copy.uid});
        }
    }
    // Drops dates of copies that no longer belong to a listed review record, so the cache never
    // outgrows the current index.
    dates.removeIf([&](const Dates::iterator &it) { return !listed.contains(it.key()); });
    return dates;
}

std::optional<QSet<QString>> ReviewArrivals::_decide(const ProviderDraftIndex &index,
                                                     const ProviderDraftReviewed &reviewed, const Dates &dates,
                                                     QDate cutoff, bool unknownIsRecent)
{
    QSet<QString> recent;
    for (const QString &record : reviewed.reviewRecords()) {
        // A record is old if any known copy date is before the cutoff. For example, with a cutoff
        // on the 3rd, copies dated the 2nd and unknown make the record old whatever the unknown
        // date turns out to be.
        bool old = false;
        bool unknown = false;
        if (const QList<ProviderDraftCopy> *copies = index.copiesOf(record)) {
            for (const ProviderDraftCopy &copy : *copies) {
                const auto known = dates.constFind({copy.target.encode(), copy.uid});
                if (known == dates.constEnd())
                    unknown = true;
                else if (*known < cutoff)
                    old = true;
            }
        }
        if (old)
            continue;
        // When unknown dates may not be treated as recent, one undecidable record voids the whole
        // answer. A record whose copies the index doesn't list is neither old nor unknown, so it
        // counts as recent.
        if (unknown && !unknownIsRecent)
            return std::nullopt;
        recent.insert(record);
    }
    return recent;
}

std::optional<QSet<QString>> ReviewArrivals::recent(const ProviderDraftIndex &index,
                                                    const ProviderDraftReviewed &reviewed, QDate cutoff)
{
    return _decide(index, reviewed, _datesOf(index, reviewed), cutoff, false);
}

QCoro::Task<QSet<QString>> ReviewArrivals::look(imap::ImapSession &session, const ProviderDraftIndex &index,
                                                const ProviderDraftReviewed &reviewed, QDate cutoff)
{
    // The unknown copies by folder, folders in the order first met.
    QList<ProviderDraftTarget> folders;
    // Collects only copies without a cached date, grouped by folder so each folder needs one
    // SELECT and one FETCH.
    QHash<QString, QList<quint32>> unknown;
    {
        const Dates &dates = _datesOf(index, reviewed);
        for (const QString &record : reviewed.reviewRecords()) {
            const QList<ProviderDraftCopy> *copies = index.copiesOf(record);
            for (const ProviderDraftCopy &copy : copies ? *copies : QList<ProviderDraftCopy>()) {
                const QString folder = copy.target.encode();
                if (dates.contains({folder, copy.uid}))
                    continue;
                if (!unknown.contains(folder))
                    folders << copy.target;
                unknown[folder] << quint32(copy.uid);
            }
        }
    }
    // The dates are written only between awaits, so they are looked up again
    // by key rather than held by reference across one.
    const QString drafts = index.target().encode();
    for (const ProviderDraftTarget &folder : folders) {
        const QString key = folder.encode();
        auto selecting = session.select(folder.folder());
        const imap::SelectedMailbox selected = co_await std::move(selecting);
        // If the folder's UIDVALIDITY changed, the cached keys would name other messages, so the
        // look stops instead of recording dates.
        if (!selected.uidValidity || qint64(*selected.uidValidity) != folder.uidValidity())
            throw MailFailure(QStringLiteral("The draft folder changed. Saved copies were retained."));
        imap::FetchRequest request;
        request.uid = true;
        request.internalDate = true;
        // Always found, because a folder enters `folders` only together with its first unknown
        // UID.
        const QList<quint32> &uids = *unknown.constFind(key);
        auto fetching = session.fetch(imap::SequenceSet::fromNumbers(uids), request, true);
        const QList<imap::FetchRecord> records = co_await std::move(fetching);
        Dates &dates = _dates[drafts];
        for (const imap::FetchRecord &record : records) {
            // Records without a UID or date, and records for UIDs not asked for, are ignored; a
            // UID the server no longer has stays unknown.
            if (record.uid && record.internalDate && uids.contains(*record.uid))
                dates.insert({key, std::int64_t(*record.uid)}, record.internalDate->date());
        }
    }
    // With unknownIsRecent set, _decide always returns a value, so the dereference holds; copies
    // still unknown count as recent.
    co_return *_decide(index, reviewed, _dates[drafts], cutoff, true);
}

} // namespace veltrano::gateway
