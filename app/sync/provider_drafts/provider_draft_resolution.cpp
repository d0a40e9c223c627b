// Writing the user's choice between competing provider versions of a draft
// as a new revision that merges the whole reviewed history: its clock
// dominates every head and its parents name the reviewed local revision and
// every head, so once uploaded it supersedes all of them on every device.

#include "core/errors.h"
#include "domain/draft_changed.h"
#include "sync/provider_drafts/provider_draft_import.h"

#include <QHash>

namespace veltrano {

namespace {

// Shared by _writeMerge and the remote resolution, which checks the limit again before importing
// attachments.
const QString tooManyParents = QStringLiteral("Too many competing versions to resolve together.");

} // namespace

// Working state of one resolution, built by _mergeChecks inside the ledger transaction. byRevision
// points into the caller's versions list, so that list must outlive the Merge; the coroutine
// parameters keep it alive for the whole transaction.
struct ProviderDraftImport::Merge {
    ProviderDraftRoute route;
    Draft stored;
    QList<ProviderDraftRevision> heads;
    QHash<QString, const ProviderDraftContents *> byRevision;
    QList<DraftClock> clocks;
    QStringList parents;

    // Clocks are always appended but a revision joins parents only once: with route revision R and
    // heads R and H, parents become [R, H] while clocks hold three entries.
    void add(const DraftClock &clock, const QString &revision)
    {
        clocks.append(clock);
        if (!parents.contains(revision))
            parents.append(revision);
    }
};

// Nothing is written here. Route and stored draft must still sit at the reviewed revision, the
// route must aim at the index's destination, and no local edit or prepared upload may wait.
// Versions must match heads one for one: two heads need exactly two versions, and a repeated
// revision leaves byRevision smaller than versions and is refused. Whether each head has its own
// version is left to the callers.
ProviderDraftImport::Merge ProviderDraftImport::_mergeChecks(const QString &localId, std::int64_t reviewed,
                                                             const ProviderDraftIndex &index,
                                                             const QList<ProviderDraftContents> &versions)
{
    const std::optional<ProviderDraftRoute> route = _drafts.providerLedger().readRoute(localId);
    const std::optional<Draft> stored = _drafts.storedDraft(localId);
    if (!route || !stored || route->sourceRevision != reviewed || stored->revision() != reviewed)
        throw DraftChanged(QStringLiteral("The draft changed after conflict review."));
    if (route->target.encode() != index.target().encode() || _drafts.hasPending(localId) ||
        _drafts.providerLedger().hasPreparedUpload(localId))
        throw StateError(QStringLiteral("Finish the pending upload before resolving this draft."));
    const QList<ProviderDraftRevision> *heads = index.headsOf(route->draftId);
    Merge merge{.route = *route, .stored = *stored, .heads = {}, .byRevision = {}, .clocks = {}, .parents = {}};
    for (const ProviderDraftContents &version : versions)
        merge.byRevision.insert(version.upload.revision(), &version);
    if (!heads || heads->isEmpty() || versions.size() != heads->size() || merge.byRevision.size() != versions.size())
        throw StateError(QStringLiteral("Review every current provider version first."));
    merge.heads = *heads;
    // The local route's own revision becomes the first parent, so the merge also descends from the
    // reviewed local revision.
    merge.add(route->clock, route->revision);
    return merge;
}

Draft ProviderDraftImport::_writeMerge(const Merge &merge, const Draft &next)
{
    if (merge.parents.size() > ProviderDraftUpload::maxParents)
        throw StateError(tooManyParents);
    ProviderDraftLedger &ledger = _drafts.providerLedger();
    ProviderDraftRoute route = merge.route;
    route.sourceRevision = next.revision();
    // The writer's counter moves past its value in the route's clock while the result dominates
    // every collected clock, so the new revision outranks each head it merges.
    route.clock = DraftClock::advance(route.writer, merge.route.clock.counter(route.writer), merge.clocks);
    // A fresh marker names the merged revision, and the route is live again even if it had been
    // marked deleted.
    route.revision = ledger.newMarker();
    route.deleted = false;
    // The route first: a routed row may only move at its route's revision.
    ledger.persistEdit(next, route, merge.parents);
    _drafts.writeStoredDraft(next);
    return next;
}

namespace {

// A version's upload carries exactly what the index saw of its head.
bool matchesHead(const ProviderDraftUpload &upload, const ProviderDraftRevision &head,
                 const ProviderDraftRoute &route, bool compareDeletion)
{
    // Clocks compare by encoding and parents as one comma-joined string, so the same parents in
    // another order do not match; a missing clock on either side never matches.
    const std::optional<DraftClock> &clock = upload.clock();
    return upload.mailbox() == route.target.mailbox() && upload.draftId() == route.draftId && clock &&
           head.clock() && clock->encode() == head.clock()->encode() &&
           upload.parents().join(u',') == head.parents().join(u',') &&
           (!compareDeletion || upload.isDeleted() == head.deleted());
}

} // namespace

QCoro::Task<Draft> ProviderDraftImport::resolveProviderDraftUsingRemote(QString localId, std::int64_t reviewed,
                                                                        ProviderDraftIndex index,
                                                                        QList<ProviderDraftContents> versions,
                                                                        QString chosen)
{
    std::optional<Draft> written;
    // Checks and writes share one ledger transaction; a throw anywhere leaves nothing written and
    // skips the notification below.
    _drafts.providerLedger().transaction([&] {
        Merge merge = _mergeChecks(localId, reviewed, index, versions);
        const ProviderDraftContents *picked = merge.byRevision.value(chosen);
        // A deleted version has no content to keep, so only a visible one may be chosen.
        if (!picked || picked->upload.isDeleted())
            throw StateError(QStringLiteral("Choose a visible reviewed provider version."));
        for (const ProviderDraftRevision &head : merge.heads) {
            const ProviderDraftContents *version = merge.byRevision.value(head.revision());
            if (!version || !matchesHead(version->upload, head, merge.route, true))
                throw StateError(QStringLiteral("A reviewed version does not match the provider index."));
            merge.add(*version->upload.clock(), version->upload.revision());
        }
        // Checked here as well as in _writeMerge so a resolution that must fail imports no
        // attachments.
        if (merge.parents.size() > ProviderDraftUpload::maxParents)
            throw StateError(tooManyParents);
        _importAttachments(*picked, QStringLiteral("Local attachment storage is full."));
        // The merged draft takes the next local revision, the current time in UTC and the chosen
        // version's content.
        const Draft next(localId, merge.route.target.mailbox(), reviewed + 1, _drafts.clock().now().toUTC(),
                         picked->draft.content());
        written = _writeMerge(merge, next);
    });
    // Reached only when the transaction returned without throwing.
    _drafts.localChanges().notify();
    co_return *std::move(written);
}

QCoro::Task<Draft> ProviderDraftImport::resolveProviderDraftKeepingLocal(QString localId, std::int64_t reviewed,
                                                                         ProviderDraftIndex index,
                                                                         QList<ProviderDraftContents> versions)
{
    std::optional<Draft> written;
    _drafts.providerLedger().transaction([&] {
        Merge merge = _mergeChecks(localId, reviewed, index, versions);
        // Deletion state is not compared: keeping the local content also overrides a deleted head,
        // but its clock and parents must still match the index.
        for (const ProviderDraftRevision &head : merge.heads) {
            const ProviderDraftContents *version = merge.byRevision.value(head.revision());
            if (!version)
                throw StateError(QStringLiteral("A provider version has not been reviewed."));
            if (!matchesHead(version->upload, head, merge.route, false))
                throw StateError(QStringLiteral("The reviewed version does not match the provider index."));
            merge.add(*version->upload.clock(), version->upload.revision());
        }
        // The stored content is kept; only revision and timestamp move on.
        const Draft next = merge.stored.copyWith(reviewed + 1, _drafts.clock().now().toUTC());
        written = _writeMerge(merge, next);
    });
    _drafts.localChanges().notify();
    co_return *std::move(written);
}

} // namespace veltrano
