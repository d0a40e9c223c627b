#include "sync/provider_drafts/provider_draft_recovery.h"

#include "core/errors.h"
#include "domain/draft_changed.h"
#include "sync/provider_drafts/provider_draft_queue.h"

#include <algorithm>

namespace veltrano {

namespace {

enum class History { proven, unproven };

// Whether the new folder holds the route's saved revision unchanged, or only
// versions that descend from it (the history moved on meanwhile). A copy of
// the saved revision that disagrees with it is refused: the new folder then
// holds a different history under the same markers.
History provenHistory(const ProviderDraftRoute &route, const ProviderDraftIndex &index)
{
    const QString clockText = route.clock.encode();
    bool saved = false;
    for (const ProviderDraftRevision &record : index.records()) {
        if (record.revision() != route.revision)
            continue;
        saved = true;
        if (record.draftId() != route.draftId || !record.clock() || record.clock()->encode() != clockText ||
            record.deleted() != route.deleted)
            throw StateError(QStringLiteral("The recovered draft history does not match."));
    }
    const QList<ProviderDraftRevision> *heads = index.headsOf(route.draftId);
    if (!heads || heads->isEmpty() ||
        std::any_of(heads->begin(), heads->end(), [](const ProviderDraftRevision &head) { return !head.clock(); }))
        return History::unproven;
    if (saved)
        return History::proven;
    const bool movedOn = std::all_of(heads->begin(), heads->end(), [&](const ProviderDraftRevision &head) {
        return head.clock()->compare(route.clock) == DraftClockOrder::after;
    });
    return movedOn ? History::proven : History::unproven;
}

// The route on the new folder, and the pending edit that carries the draft
// there when the new folder cannot prove what the old one held.
struct Carried {
    ProviderDraftRoute route;
    bool reupload = false;
};

// Writes the moved route together with the work that still refers to the
// old folder: the pending edit embeds its route and is rewritten around the
// moved one, staged uploads are pointed at the new folder, and a revision the
// new folder lacks is stored again as the next revision of the draft (same
// content, a clock that supersedes the lost one), so that every device can
// prove it and none adopts a different message under a known marker.
void carry(SqliteDraftRepository &drafts, const Carried &carried)
{
    ProviderDraftLedger &ledger = drafts.providerLedger();
    const ProviderDraftRoute &route = carried.route;
    ProviderDraftQueue(drafts).retargetStaged(route.id, route.target);
    if (const std::optional<ProviderDraftLedger::EditRow> row = ledger.editRow(route.id)) {
        const ProviderEditRecord edit = ledger.readEdit(route.id, row->bytes, row->payload);
        ledger.persistEdit(edit.draft, route, edit.parents);
        return;
    }
    if (!carried.reupload) {
        ledger.writeRoute(route);
        return;
    }
    const std::optional<Draft> stored = drafts.storedDraft(route.id);
    if (!stored || stored->revision() != route.sourceRevision)
        throw DraftChanged(QStringLiteral("Finish or review the pending local draft before recovering the folder."));
    ProviderDraftRoute next = route;
    next.clock = DraftClock::advance(route.writer, route.clock.counter(route.writer), {route.clock});
    next.revision = ledger.newMarker();
    const Draft draft = route.deleted ? ProviderDraftLedger::deletionDraft(route.id, route.target.mailbox(),
                                                                          stored->revision(), stored->updatedAt())
                                      : *stored;
    // The receipts name UIDs of the old folder; the new revision replaces them.
    ledger.database().run(QStringLiteral("DELETE FROM provider_draft_receipts WHERE draft_id = ?1"), route.id);
    ledger.persistEdit(draft, next, {route.revision});
}

} // namespace

int recoverProviderDraftTargets(SqliteDraftRepository &drafts, const ProviderDraftTarget &target,
                                const ProviderDraftIndex &index)
{
    const QString targetText = target.encode();
    if (index.target().encode() != targetText)
        throw StateError(QStringLiteral("Use a complete index for the new Drafts folder."));

    ProviderDraftLedger &ledger = drafts.providerLedger();
    qsizetype moved = 0;
    ledger.transaction([&] {
        // Every route is checked before any is written, so one refusal
        // leaves all of them on their old target.
        QList<Carried> noted;
        for (ProviderDraftRoute &route : ledger.allRoutes()) {
            if (route.target.mailbox() != target.mailbox() || route.target.encode() == targetText)
                continue;
            const bool outbox = drafts.hasPending(route.id);
            // A finished deletion has nothing to carry over.
            if (route.deleted && !outbox && !ledger.hasPendingWork(route.id) && !index.headsOf(route.draftId))
                continue;
            if (route.target.folder() != target.folder())
                throw StateError(QStringLiteral("The provider Drafts destination changed. Saved routes were retained."));
            if (outbox)
                throw DraftChanged(
                    QStringLiteral("Finish or review the pending local draft before recovering the folder."));
            // A pending edit or staged upload is the route's newest revision
            // and goes up to the new folder anyway; otherwise the new folder
            // has to show the saved revision or its descendants.
            const bool goesUp = ledger.editRow(route.id).has_value() || ledger.hasPreparedUpload(route.id);
            const bool reupload = provenHistory(route, index) == History::unproven && !goesUp;
            route.target = target;
            noted.append({std::move(route), reupload});
        }
        for (const Carried &carried : noted)
            carry(drafts, carried);
        moved = noted.size();
    });
    if (moved > 0)
        drafts.localChanges().notify();
    return static_cast<int>(moved);
}

} // namespace veltrano
