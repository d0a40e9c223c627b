/*
 * Finds, in one history index, each clocked revision that a later revision superseded together
 * with a revision concurrent with it, and maps it to the earliest such successors. The constructor
 * does all the work once. It drops repeated markers, groups records by draft in first-seen order
 * and skips each draft's current heads. It then fills _records and the first-met list
 * _reviewRecords. kept only reads that mapping.
 */
#include "mail/drafts/provider_draft_reviewed.h"

#include <algorithm>

namespace veltrano {

namespace {

bool after(const ProviderDraftRevision &a, const ProviderDraftRevision &b)
{
    // Only a strict clock order counts, so equal or concurrent clocks give false. Both clocks must
    // exist, which holds because the constructor drops unclocked records first.
    return a.clock()->compare(*b.clock()) == DraftClockOrder::after;
}

} // namespace

ProviderDraftReviewed::ProviderDraftReviewed(const ProviderDraftIndex &index)
{
    // One revision per marker, grouped by draft; unclocked drafts have no
    // order to read a review from.
    QStringList order;
    QHash<QString, QList<ProviderDraftRevision>> drafts;
    QSet<QString> seen;
    for (const ProviderDraftRevision &record : index.records()) {
        // Several copies of one revision marker count once, and the first record met wins.
        if (!record.clock() || seen.contains(record.revision()))
            continue;
        seen.insert(record.revision());
        // The order list keeps first appearance, because QHash iteration order is unspecified.
        if (!drafts.contains(record.draftId()))
            order << record.draftId();
        drafts[record.draftId()] << record;
    }
    for (const QString &draftId : order) {
        const QList<ProviderDraftRevision> &revisions = drafts[draftId];
        QSet<QString> heads;
        if (const QList<ProviderDraftRevision> *list = index.headsOf(draftId)) {
            for (const ProviderDraftRevision &head : *list)
                heads.insert(head.revision());
        }
        for (const ProviderDraftRevision &version : revisions) {
            if (heads.contains(version.revision()))
                continue;
            QList<const ProviderDraftRevision *> concurrent;
            for (const ProviderDraftRevision &other : revisions) {
                // A version compared with itself is equal, not concurrent, so it never lists
                // itself.
                if (version.clock()->compare(*other.clock()) == DraftClockOrder::concurrent)
                    concurrent << &other;
            }
            if (concurrent.isEmpty())
                continue;
            // What supersedes the version and one of its concurrent ones.
            QList<const ProviderDraftRevision *> merges;
            for (const ProviderDraftRevision &later : revisions) {
                // Example: A and B are concurrent, C is after both, and D is after C. C and D are
                // both merges for A, but only C is earliest, so A's record is C.
                if (after(later, version) &&
                    std::any_of(concurrent.begin(), concurrent.end(), [&](const auto *c) { return after(later, *c); }))
                    merges << &later;
            }
            QStringList records;
            for (const ProviderDraftRevision *merge : merges) {
                // A merge is earliest when no other merge lies strictly before it, so several
                // mutually concurrent merges can all be recorded.
                const bool earliest = std::none_of(merges.begin(), merges.end(),
                                                   [&](const auto *other) { return after(*merge, *other); });
                if (earliest)
                    records << merge->revision();
            }
            // A version with concurrent ones but no common successor, such as two live concurrent
            // branches, is not reviewed.
            if (records.isEmpty())
                continue;
            _records.insert(version.revision(), records);
            for (const QString &record : records) {
                if (!_reviewRecords.contains(record))
                    _reviewRecords << record;
            }
        }
    }
}

QSet<QString> ProviderDraftReviewed::kept(const QSet<QString> &recent) const
{
    QSet<QString> kept;
    // A reviewed version is kept if any one of its records is recent. Each recent record is kept
    // too.
    for (auto it = _records.cbegin(); it != _records.cend(); ++it) {
        for (const QString &record : it.value()) {
            if (recent.contains(record)) {
                kept.insert(it.key());
                kept.insert(record);
            }
        }
    }
    return kept;
}

} // namespace veltrano
