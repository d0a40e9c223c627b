#pragma once
// The validated provider history of one destination: which revisions of
// each draft are current (its heads; more than one is a conflict), where
// every copy of a revision is stored, and every record it was built from.
// A history that breaks any rule is refused whole; no partial index exists.
//
// Order, so every device and every run sees the same lists:
//  - heads: legacy drafts (revisions without a clock) first, each where its
//    first head was met, then clocked drafts where their first revision was
//    met; each list sorted by revision marker;
//  - copies: markers in the order first met; each list sorted by the target
//    JSON text, then by UID.

#include "mail/drafts/provider_draft_revision.h"
#include "domain/provider_draft_target.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <utility>

namespace veltrano {

// One stored copy of a revision: the folder it was read from and its UID.
struct ProviderDraftCopy {
    ProviderDraftTarget target;
    std::int64_t uid;
};

class ProviderDraftIndex {
public:
    static constexpr qsizetype maxRevisions = 4'096;
    static constexpr qsizetype maxCopies = 10;
    static constexpr qsizetype maxDraftRevisions = 256;

    using Heads = QList<std::pair<QString, QList<ProviderDraftRevision>>>;  // draft id, heads
    using Copies = QList<std::pair<QString, QList<ProviderDraftCopy>>>;     // revision marker, copies

    // FormatErrors, for the first rule broken: "Provider draft history limit
    // reached.", "Draft history belongs to another mailbox.", "A draft
    // history folder changed during reading.", "Repeated UID in draft
    // history.", "Conflicting draft revision markers.", "Too many copies of
    // a draft revision.", "Mixed draft history formats.", "Incomplete or
    // cross-draft revision history.", "Cyclic provider draft history.",
    // "Draft revision reconciliation limit reached.", "A draft writer
    // counter was reused.", "Inconsistent draft parent context.".
    ProviderDraftIndex(ProviderDraftTarget target, QList<ProviderDraftRevision> revisions);

    const ProviderDraftTarget &target() const { return _target; }
    const Heads &heads() const { return _heads; }
    const Copies &copies() const { return _copies; }
    const QList<ProviderDraftRevision> &records() const { return _records; }

    // Nothing when the draft or revision is not in the index.
    const QList<ProviderDraftRevision> *headsOf(const QString &draftId) const;
    const QList<ProviderDraftCopy> *copiesOf(const QString &revision) const;

private:
    ProviderDraftTarget _target;
    Heads _heads;
    Copies _copies;
    QList<ProviderDraftRevision> _records;
    QHash<QString, qsizetype> _headPositions;
    QHash<QString, qsizetype> _copyPositions;
};

// One page of revisions as the gateway reads a destination: at most 50, in
// ascending UID order; `lastUid` is the highest UID examined (or the cursor
// asked for, on an empty page) and the next page starts after it.
struct ProviderDraftPage {
    static constexpr qsizetype maxRevisions = 50;

    ProviderDraftTarget target;
    QList<ProviderDraftRevision> revisions;
    std::int64_t lastUid = 0;
    bool hasMore = false;
};

} // namespace veltrano
