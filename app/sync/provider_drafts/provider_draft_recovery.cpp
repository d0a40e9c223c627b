#include "sync/provider_drafts/provider_draft_recovery.h"

#include "core/errors.h"
#include "domain/draft_changed.h"

#include <algorithm>

namespace veltrano {

namespace {

// Whether the new folder holds the route's saved revision unchanged, or only
// versions that descend from it (the history moved on meanwhile).
void requireProvenHistory(const ProviderDraftRoute &route, const ProviderDraftIndex &index)
{
    const QList<ProviderDraftRevision> *heads = index.headsOf(route.draftId);
    if (!heads || heads->isEmpty() ||
        std::any_of(heads->begin(), heads->end(), [](const ProviderDraftRevision &head) { return !head.clock(); }))
        throw StateError(QStringLiteral("The new Drafts folder cannot prove this saved draft history."));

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
    if (saved)
        return;
    for (const ProviderDraftRevision &head : *heads) {
        if (head.clock()->compare(route.clock) != DraftClockOrder::after)
            throw StateError(QStringLiteral("The saved draft version is missing from the recovered folder."));
    }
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
        QList<ProviderDraftRoute> noted;
        for (ProviderDraftRoute &route : ledger.allRoutes()) {
            if (route.target.mailbox() != target.mailbox() || route.target.encode() == targetText)
                continue;
            const bool pending = drafts.hasPending(route.id) || ledger.hasPendingWork(route.id);
            // A finished deletion has nothing to carry over.
            if (route.deleted && !pending && !index.headsOf(route.draftId))
                continue;
            if (route.target.folder() != target.folder())
                throw StateError(QStringLiteral("The provider Drafts destination changed. Saved routes were retained."));
            if (pending)
                throw DraftChanged(
                    QStringLiteral("Finish or review the pending local draft before recovering the folder."));
            requireProvenHistory(route, index);
            route.target = target;
            noted.append(std::move(route));
        }
        for (const ProviderDraftRoute &route : noted)
            ledger.writeRoute(route);
        moved = noted.size();
    });
    if (moved > 0)
        drafts.localChanges().notify();
    return static_cast<int>(moved);
}

} // namespace veltrano
