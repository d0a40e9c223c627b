/*
 * Builds the validated index of one destination's provider draft history and throws on the first
 * broken rule. The constructor first walks every record: it checks the mailbox and each folder's
 * UID validity, refuses a repeated folder-and-UID copy, and merges copies of one revision marker
 * into a single Distinct entry whose markers must agree. It then groups distinct revisions by
 * draft and refuses a draft that mixes clocked and clockless revisions. Legacy histories are
 * checked for missing, cross-draft or cyclic parents, and clocked drafts for reused clocks and
 * parents that are not strictly earlier. Heads and copies are then collected and sorted into fixed
 * orders.
 */
#include "mail/drafts/provider_draft_index.h"

#include "core/errors.h"

#include <QSet>

#include <algorithm>

namespace veltrano {
namespace {

[[noreturn]] void fail(const char *sentence) { throw FormatError(QString::fromLatin1(sentence)); }

const ProviderDraftTarget &sourceOf(const ProviderDraftRevision &revision, const ProviderDraftTarget &target)
{
    // A record that names its own source target uses it; otherwise it counts as stored in the
    // index's target.
    return revision.sourceTarget() ? *revision.sourceTarget() : target;
}

QString clockText(const ProviderDraftRevision &revision)
{
    // No clock gives empty text; sameMarkers also compares has_value, which keeps a missing clock
    // apart from one whose text is empty.
    return revision.clock() ? revision.clock()->encode() : QString();
}

bool sameMarkers(const ProviderDraftRevision &a, const ProviderDraftRevision &b)
{
    // The revision marker itself is not compared because the caller already matched on it. Parents
    // are compared as one comma-joined text, so a different parent order counts as a conflict.
    return a.draftId() == b.draftId() && a.parents().join(u',') == b.parents().join(u',') &&
           a.clock().has_value() == b.clock().has_value() && clockText(a) == clockText(b) &&
           a.deleted() == b.deleted();
}

// The distinct revisions (one per marker, the last copy standing for it) in
// the order their markers were first met.
struct Distinct {
    QList<ProviderDraftRevision> revisions;
    // Maps a revision marker to its position in `revisions`.
    QHash<QString, qsizetype> byMarker;

    const ProviderDraftRevision *find(const QString &marker) const
    {
        const auto at = byMarker.constFind(marker);
        // The pointer points into `revisions` and stays valid only while that list is not resized.
        return at == byMarker.cend() ? nullptr : &revisions[*at];
    }
};

// Kahn's algorithm over the parent links of the legacy revisions.
void checkLegacyHistory(const Distinct &distinct)
{
    // For each legacy revision, the number of its parent links not yet taken; `children` holds the
    // reverse links.
    QHash<QString, qsizetype> pendingParents;
    QHash<QString, QList<QString>> children;
    qsizetype legacy = 0;
    QList<QString> ready;
    for (const ProviderDraftRevision &revision : distinct.revisions) {
        if (revision.clock())
            continue;
        ++legacy;
        for (const QString &parent : revision.parents()) {
            const ProviderDraftRevision *found = distinct.find(parent);
            // A parent must be present and belong to the same draft. Drafts that mix formats are
            // refused before this runs, so a parent found here is also a legacy revision.
            if (found == nullptr || found->draftId() != revision.draftId())
                fail("Incomplete or cross-draft revision history.");
            children[parent].append(revision.revision());
        }
        // A parent listed twice is counted twice and linked twice, so the count still reaches
        // zero.
        pendingParents.insert(revision.revision(), revision.parents().size());
        if (revision.parents().isEmpty())
            ready.append(revision.revision());
    }
    qsizetype taken = 0;
    while (!ready.isEmpty()) {
        // The taking order does not matter, because only the total taken is used.
        const QString next = ready.takeLast();
        ++taken;
        for (const QString &child : children.value(next)) {
            if (--pendingParents[child] == 0)
                ready.append(child);
        }
    }
    // A revision that never reaches zero lies on a cycle or descends from one. For example, if A
    // names B and B names A, neither starts ready, so taken is 0 and legacy is 2.
    if (taken < legacy)
        fail("Cyclic provider draft history.");
}

// The heads of one clocked draft, after its rules hold.
QList<ProviderDraftRevision> clockedHeads(const Distinct &distinct, const QList<qsizetype> &members)
{
    // Capped at 256 because the head search below compares every pair, which is at most 65,536
    // clock comparisons.
    if (members.size() > ProviderDraftIndex::maxDraftRevisions)
        fail("Draft revision reconciliation limit reached.");
    QSet<QString> clocks;
    for (qsizetype i : members) {
        const ProviderDraftRevision &revision = distinct.revisions[i];
        const QString text = clockText(revision);
        // Two distinct revisions of one draft may not carry the same clock text.
        if (clocks.contains(text))
            fail("A draft writer counter was reused.");
        clocks.insert(text);
        for (const QString &marker : revision.parents()) {
            const ProviderDraftRevision *parent = distinct.find(marker);
            // An absent parent is tolerated, but a present parent must be a clocked revision of
            // the same draft, and the child's clock must be strictly after it.
            if (parent == nullptr)
                continue; // pruned history
            if (parent->draftId() != revision.draftId() || !parent->clock() ||
                revision.clock()->compare(*parent->clock()) != DraftClockOrder::after)
                fail("Inconsistent draft parent context.");
        }
    }
    QList<ProviderDraftRevision> heads;
    for (qsizetype i : members) {
        const DraftClock &clock = *distinct.revisions[i].clock();
        // A revision is a head unless some other member's clock is after it. For example,
        // concurrent clocks a and b are both heads (a conflict); if a c after both is added, only
        // c remains.
        const bool superseded = std::any_of(members.begin(), members.end(), [&](qsizetype j) {
            return j != i && distinct.revisions[j].clock()->compare(clock) == DraftClockOrder::after;
        });
        if (!superseded)
            heads.append(distinct.revisions[i]);
    }
    return heads;
}

} // namespace

ProviderDraftIndex::ProviderDraftIndex(ProviderDraftTarget target, QList<ProviderDraftRevision> revisions)
    : _target(std::move(target)), _records(std::move(revisions))
{
    // Checked before any other work, so an oversized history costs nothing more.
    if (_records.size() > maxRevisions)
        fail("Provider draft history limit reached.");

    // Seeded with the target folder's UID validity, so a record that claims the target folder
    // under another validity value fails.
    QHash<QString, std::int64_t> generations{{_target.folder(), _target.uidValidity()}};
    QSet<QString> stored;
    Distinct distinct;
    QList<QList<std::pair<QString, ProviderDraftCopy>>> copies; // per distinct revision: (target JSON, copy)
    for (const ProviderDraftRevision &revision : std::as_const(_records)) {
        const ProviderDraftTarget &source = sourceOf(revision, _target);
        if (source.mailbox() != _target.mailbox())
            fail("Draft history belongs to another mailbox.");
        const auto generation = generations.constFind(source.folder());
        if (generation == generations.cend())
            generations.insert(source.folder(), source.uidValidity());
        else if (*generation != source.uidValidity())
            fail("A draft history folder changed during reading.");
        const QString sourceJson = source.encode();
        // The NUL separator keeps a source and UID pair from running into the next part of the
        // key.
        const QString copyKey = sourceJson + QChar(u'\0') + QString::number(revision.uid());
        if (stored.contains(copyKey))
            fail("Repeated UID in draft history.");
        stored.insert(copyKey);

        const auto known = distinct.byMarker.constFind(revision.revision());
        qsizetype position = 0;
        if (known == distinct.byMarker.cend()) {
            position = distinct.revisions.size();
            distinct.byMarker.insert(revision.revision(), position);
            distinct.revisions.append(revision);
            copies.emplaceBack();
        } else {
            position = *known;
            if (!sameMarkers(distinct.revisions[position], revision))
                fail("Conflicting draft revision markers.");
            // Later copies replace the stored revision, so the last copy stands for the marker.
            // Its markers must equal the first copy's.
            distinct.revisions[position] = revision;
        }
        // The target JSON is kept next to each copy only for sorting below.
        copies[position].append({sourceJson, ProviderDraftCopy{source, revision.uid()}});
        if (copies[position].size() > maxCopies)
            fail("Too many copies of a draft revision.");
    }

    QList<QString> draftOrder;
    QHash<QString, QList<qsizetype>> members;
    for (qsizetype i = 0; i < distinct.revisions.size(); ++i) {
        const ProviderDraftRevision &revision = distinct.revisions[i];
        // Drafts are listed in the order of their first revision, and each draft takes its format
        // from its first member.
        QList<qsizetype> &group = members[revision.draftId()];
        if (group.isEmpty())
            draftOrder.append(revision.draftId());
        else if (distinct.revisions[group.first()].clock().has_value() != revision.clock().has_value())
            fail("Mixed draft history formats.");
        group.append(i);
    }

    // Runs after the mixed-format check, which the legacy parent test relies on.
    checkLegacyHistory(distinct);
    // Only legacy revisions supply parent names here, and those parents were shown above to be in
    // the same draft. A legacy revision that no one names is a head.
    QSet<QString> namedAsParent;
    for (const ProviderDraftRevision &revision : distinct.revisions) {
        if (!revision.clock()) {
            for (const QString &parent : revision.parents())
                namedAsParent.insert(parent);
        }
    }
    // Opens a draft's head list when its first head arrives and keeps _headPositions pointing at
    // it.
    const auto addHead = [this](const ProviderDraftRevision &head) {
        auto at = _headPositions.constFind(head.draftId());
        if (at == _headPositions.cend()) {
            at = _headPositions.insert(head.draftId(), _heads.size());
            _heads.append({head.draftId(), {}});
        }
        _heads[*at].second.append(head);
    };
    // Legacy heads are added before any clocked draft is visited, so legacy drafts come first in
    // _heads.
    for (const ProviderDraftRevision &revision : distinct.revisions) {
        if (!revision.clock() && !namedAsParent.contains(revision.revision()))
            addHead(revision);
    }
    for (const QString &draftId : draftOrder) {
        const QList<qsizetype> &group = members[draftId];
        if (!distinct.revisions[group.first()].clock())
            continue;
        for (const ProviderDraftRevision &head : clockedHeads(distinct, group))
            addHead(head);
    }
    for (auto &[draftId, heads] : _heads) {
        // Each head list is sorted by revision marker text, so the order does not depend on
        // reading order.
        std::sort(heads.begin(), heads.end(),
                  [](const auto &a, const auto &b) { return a.revision() < b.revision(); });
    }

    for (qsizetype i = 0; i < distinct.revisions.size(); ++i) {
        auto &list = copies[i];
        // Copies are sorted by target JSON text, then by UID, and _copies keeps the order in which
        // markers were first met.
        std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
            return a.first != b.first ? a.first < b.first : a.second.uid < b.second.uid;
        });
        QList<ProviderDraftCopy> sorted;
        for (auto &[json, copy] : list)
            sorted.append(std::move(copy));
        _copyPositions.insert(distinct.revisions[i].revision(), _copies.size());
        _copies.append({distinct.revisions[i].revision(), std::move(sorted)});
    }
}

const QList<ProviderDraftRevision> *ProviderDraftIndex::headsOf(const QString &draftId) const
{
    const auto at = _headPositions.constFind(draftId);
    // The pointer points into the index and is valid only as long as the index itself.
    return at == _headPositions.cend() ? nullptr : &_heads[*at].second;
}

const QList<ProviderDraftCopy> *ProviderDraftIndex::copiesOf(const QString &revision) const
{
    const auto at = _copyPositions.constFind(revision);
    return at == _copyPositions.cend() ? nullptr : &_copies[*at].second;
}

} // namespace veltrano
