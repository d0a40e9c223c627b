/*
 * Runs one provider-draft pass per account through a short-lived ProviderDraftPass that
 * ProviderDraftSync builds for each synchronize call. The pass reads the destination, settles
 * folder generations, retires completed drafts, sends staged uploads and up to ten pending edits,
 * reads the index, enrols unmirrored local drafts within the live-route limit, rereads the index
 * when anything went up, adopts single-headed drafts, and prunes. The list of tracked provider ids
 * only grows during a pass and goes with every index read, so enrolled drafts and candidate ids
 * are seen. Per-draft refusals collect in conflicts and stops; other failures end the pass.
 */
#include "sync/provider_drafts/provider_draft_sync.h"

#include "core/errors.h"
#include "domain/draft_changed.h"
#include "domain/mail_failure.h"
#include "mail/gateway/imap_operation_failure.h"
#include "mail/gateway/mail_gateway.h"
#include "sync/provider_drafts/provider_draft_import.h"
#include "sync/provider_drafts/provider_draft_queue.h"
#include "sync/provider_drafts/provider_draft_recovery.h"

#include <QSet>

namespace veltrano {

namespace {

// At most this many of the account's pending edits are counted.
constexpr int queuedEditWindow = 100;
// Staged uploads and pending edits one pass takes on.
constexpr int passEditBatch = 10;

// One function-local static shared by every pass and instance; setTestCheckpoint replaces it.
ProviderDraftSync::TestCheckpoint &testCheckpoint()
{
    static ProviderDraftSync::TestCheckpoint checkpoint;
    return checkpoint;
}

// An empty std::function tests false, so nothing is called unless a test set one.
void reached(const char *step)
{
    if (testCheckpoint())
        testCheckpoint()(step);
}

QString setAsideWayOut()
{
    return QStringLiteral("This draft is set aside; your other drafts keep syncing. Save it again on a device that "
                          "has it to replace the changed copy, or review it in the Drafts folder.");
}

QString limitWayOut()
{
    return QStringLiteral("At most 100 drafts are kept in sync across your accounts. Send or delete drafts you no "
                          "longer need; new drafts stay on this device until then.");
}

// The limit is full only until deletions already made reach the server.
QString deletionsOnTheirWay()
{
    return QStringLiteral("Drafts you deleted are still being removed from the server; new drafts start syncing "
                          "by themselves once that is done.");
}

// Another device's drafts wait for room that its own deletions or sends make.
QString otherDeviceDrafts()
{
    return QStringLiteral("These drafts come from another device and wait until this device has room for them; "
                          "this clears by itself as drafts are sent or deleted there.");
}

// The live routes, and the deleted routes of `mailbox` whose deletion has
// not reached its server yet: other devices still count those drafts.
int routesLiveOnServer(ProviderDraftLedger &ledger, const DraftMailbox &mailbox)
{
    // Counts live routes of every mailbox in the ledger, plus this mailbox's deleted routes whose
    // deletion still has an edit row or a prepared upload. With 95 live routes and three such
    // deletions the result is 98.
    int held = 0;
    for (const ProviderDraftRoute &route : ledger.allRoutes()) {
        if (!route.deleted || (route.target.mailbox() == mailbox &&
                               (ledger.editRow(route.id) || ledger.hasPreparedUpload(route.id))))
            ++held;
    }
    return held;
}

// A failure that belongs to one draft's copies, not to the connection: a
// copy that is not what its markers claim, or that cannot be read.
std::optional<QString> copyFailure(std::exception_ptr failure)
{
    // Rethrows to sort by type: unreadable copies get one fixed sentence, lasting mail failures
    // their own message. A transient mail failure, and any type not caught here, leaves the
    // function and ends the pass.
    try {
        std::rethrow_exception(failure);
    } catch (const gateway::ImapFormatFailure &) {
        return QStringLiteral("A saved copy of this draft cannot be read.");
    } catch (const FormatError &) {
        return QStringLiteral("A saved copy of this draft cannot be read.");
    } catch (const MailFailure &mail) {
        if (mail.transient())
            throw;
        return mail.message();
    }
}

} // namespace

// The working values of one pass and its steps. Every awaited call ends
// before the next step starts; the pass never runs two operations at once.
class ProviderDraftPass {
public:
    // _mailbox is read from _account after the move, which works because _account is declared
    // before _mailbox.
    ProviderDraftPass(ProviderDraftSync &sync, ClientAccount account)
        : _sync(sync), _drafts(sync._drafts), _gateway(sync._gateway), _account(std::move(account)),
          _mailbox(_account.draftMailbox())
    {
    }

    QCoro::Task<ProviderDraftSyncResult> run();

private:
    // A local draft without a route, with the provider id it would take at this destination.
    struct Candidate {
        QString localId;
        QString draftId;
    };

    // Live routes, and deleted ones whose deletion has not gone up yet, are tracked; a finished
    // deletion drops out.
    bool _needsTracking(const ProviderDraftRoute &route)
    {
        return !route.deleted || _drafts.hasPendingProviderWork(route.id);
    }
    QList<ProviderDraftRoute> _trackRoutes();
    QCoro::Task<ProviderDraftIndex> _readIndex();
    QCoro::Task<void> _uploadEdit(const QString &localId);
    // uploadNextProviderEdit; counts a receipt. A draft its provider can
    // never hold stays on this device and does not stop the pass.
    QCoro::Task<void> _uploadNext(const QString &localId);
    // A missing callback or a missing answer leaves a draft eligible; only a definite completed or
    // inactive answer excludes it.
    bool _eligible(const QString &localId) const
    {
        return !_sync._completed(localId) && !_sync._inactive(localId);
    }
    QCoro::Task<void> _checkDestination(QList<ProviderDraftRoute> &routes);
    // Each finding is counted, but the id is listed once.
    void _conflict(const QString &draftId)
    {
        ++_conflicts;
        if (!_conflictIds.contains(draftId))
            _conflictIds.append(draftId);
    }
    QCoro::Task<void> _adoptHeads(const ProviderDraftIndex &index);
    // Leaves the draft as it is for this pass and tells the user why.
    void _stop(ProviderDraftStop::Kind kind, const QString &draftId, const QString &sentence, const QString &wayOut)
    {
        // One stop per draft and kind, so a draft refused twice in a pass is named once.
        for (const ProviderDraftStop &stop : std::as_const(_stops)) {
            if (stop.draftId == draftId && stop.kind == kind)
                return;
        }
        _stops.append({kind, draftId, sentence, wayOut});
    }
    // Not a conflict: the review compares competing versions, and a set
    // aside draft may have only one.
    void _setAside(const QString &draftId, const QString &sentence)
    {
        // _prunable leaves this draft's records out, so its copies are not pruned.
        _setAsideIds.insert(draftId);
        _stop(ProviderDraftStop::Kind::setAside, draftId, sentence, setAsideWayOut());
    }
    void _tooLarge(const QString &localId, const ProviderDraftTooLarge &refused)
    {
        // The stop names the local id rather than a provider id.
        _stop(ProviderDraftStop::Kind::tooLarge, localId, refused.message(),
              QStringLiteral("Shorten it or remove attachments to keep it in sync."));
    }
    // The index without the drafts set aside: their copies stay untouched.
    ProviderDraftIndex _prunable(const ProviderDraftIndex &index) const;

    ProviderDraftSync &_sync;
    SqliteDraftRepository &_drafts;
    gateway::MailGateway &_gateway;
    const ClientAccount _account;
    const DraftMailbox _mailbox;
    // Set as the first step of run; every later step dereferences it.
    std::optional<ProviderDraftTarget> _destination;
    QStringList _tracked;
    QList<Candidate> _candidates;
    // Counts successful uploads; run resets it after retirement and compares it around enrolment.
    int _uploads = 0;
    int _enrolled = 0;
    int _conflicts = 0;
    QStringList _conflictIds;
    QSet<QString> _setAsideIds;
    QList<ProviderDraftStop> _stops;
};

QList<ProviderDraftRoute> ProviderDraftPass::_trackRoutes()
{
    // Returns every route of the mailbox, deleted ones too, while only those needing tracking join
    // _tracked.
    QList<ProviderDraftRoute> routes = _drafts.providerDraftRoutes(_mailbox);
    for (const ProviderDraftRoute &route : routes) {
        if (_needsTracking(route) && !_tracked.contains(route.draftId))
            _tracked.append(route.draftId);
    }
    return routes;
}

QCoro::Task<ProviderDraftIndex> ProviderDraftPass::_readIndex()
{
    // Refreshed first so routes created since the last read, such as enrolments, are part of the
    // index.
    _trackRoutes();
    auto reading = _gateway.readProviderDraftIndex(_account, *_destination, _tracked);
    co_return co_await std::move(reading);
}

QCoro::Task<void> ProviderDraftPass::_uploadNext(const QString &localId)
{
    ProviderDraftQueue queue(_drafts);
    reached("upload");
    try {
        // The returned flag says whether anything went up; only then is a receipt counted. Any
        // refusal other than the too-large one propagates.
        auto uploading = queue.uploadNextProviderEdit(localId, _account, _gateway);
        if (co_await std::move(uploading))
            ++_uploads;
    } catch (const ProviderDraftTooLarge &refused) {
        _tooLarge(localId, refused);
    }
}

QCoro::Task<void> ProviderDraftPass::_uploadEdit(const QString &localId)
{
    // A completed draft gets its causal deletion recorded before its next edit is sent.
    auto retiring = _sync._retireCompletedDraft(_account, localId);
    co_await std::move(retiring);
    auto uploading = _uploadNext(localId);
    co_await std::move(uploading);
    // Drafts still in use stop after one upload; only completed ones go on to send their deletion.
    if (!_sync._completed(localId))
        co_return;
    // The upload just made may have been what held the deletion back; the
    // deletion then leaves in the same call.
    auto again = _sync._retireCompletedDraft(_account, localId);
    co_await std::move(again);
    // If the second retirement marked the route deleted, that deletion is the next edit and goes
    // up at once.
    for (const ProviderDraftRoute &route : _drafts.providerDraftRoutes(_mailbox)) {
        if (route.id != localId)
            continue;
        if (route.deleted) {
            auto deletion = _uploadNext(localId);
            co_await std::move(deletion);
        }
        break;
    }
}

QCoro::Task<void> ProviderDraftPass::_checkDestination(QList<ProviderDraftRoute> &routes)
{
    const QString wanted = _destination->encode();
    // Only tracked routes whose encoded target differs count; generationOnly stays true while each
    // of them keeps the destination's mailbox and folder and so differs only in generation.
    bool generationOnly = true;
    bool differs = false;
    for (const ProviderDraftRoute &route : routes) {
        if (!_needsTracking(route) || route.target.encode() == wanted)
            continue;
        differs = true;
        if (route.target.mailbox() != _destination->mailbox() || route.target.folder() != _destination->folder())
            generationOnly = false;
    }
    if (!differs)
        co_return;
    // Thrown before any retirement, upload or enrolment, so a changed folder leaves every route as
    // saved.
    if (!generationOnly)
        throw StateError(QStringLiteral("The provider Drafts destination changed. Saved routes were retained."));
    auto reading = _readIndex();
    const ProviderDraftIndex index = co_await std::move(reading);
    recoverProviderDraftTargets(_drafts, *_destination, index);
    // Routes are reloaded into the caller's list so the rest of run sees the moved targets; any
    // tracked route still elsewhere means recovery did not cover it.
    routes = _drafts.providerDraftRoutes(_mailbox);
    for (const ProviderDraftRoute &route : routes) {
        if (_needsTracking(route) && route.target.encode() != wanted)
            throw StateError(QStringLiteral("Drafts folder recovery did not finish."));
    }
}

QCoro::Task<ProviderDraftSyncResult> ProviderDraftPass::run()
{
    auto inspecting = _gateway.inspectProviderDraftTarget(_account);
    _destination = co_await std::move(inspecting);

    QList<ProviderDraftRoute> routes = _trackRoutes();

    QList<Draft> listed;
    // Local drafts are listed only when enrolment is on; otherwise listed stays empty and both
    // enrolment loops do nothing.
    if (_sync._enrollLocal) {
        auto listing = _drafts.listDrafts();
        listed = co_await std::move(listing);
    }

    for (const Draft &draft : listed) {
        if (draft.mailbox() != _mailbox || _drafts.hasProviderRoute(draft.id()) || !_eligible(draft.id()))
            continue;
        const QString draftId = SqliteDraftRepository::providerDraftId(draft.id(), *_destination);
        // Saving, deleting or sending may have happened while the pass
        // waited: ask again before deciding on the draft.
        if (!_eligible(draft.id()))
            continue;
        _candidates.append({draft.id(), draftId});
        // Tracking the candidate's id lets the index reveal provider versions that already use it,
        // which enrolment then reports as a conflict.
        if (!_tracked.contains(draftId))
            _tracked.append(draftId);
    }

    // Done before retirement and uploads so nothing is sent while routes still point at an older
    // folder.
    auto checking = _checkDestination(routes);
    co_await std::move(checking);

    // Live routes whose drafts were deleted or sent locally get their causal deletion recorded.
    for (const ProviderDraftRoute &route : routes) {
        if (route.deleted)
            continue;
        auto retiring = _sync._retireCompletedDraft(_account, route.id);
        co_await std::move(retiring);
    }
    _uploads = 0;

    ProviderDraftQueue queue(_drafts);
    // Staged uploads go first, since a completed draft's retirement is refused while one waits;
    // after a completed draft's staged upload, _uploadEdit retries the retirement and sends the
    // deletion.
    for (const StagedProviderUpload &staged : queue.pendingProviderUploads(_mailbox)) {
        reached("upload");
        try {
            auto running = queue.runProviderUpload(staged.upload.revision(), _account, _gateway);
            co_await std::move(running);
            ++_uploads;
        } catch (const ProviderDraftTooLarge &refused) {
            _tooLarge(staged.localId, refused);
        }
        if (_sync._completed(staged.localId)) {
            auto uploading = _uploadEdit(staged.localId);
            co_await std::move(uploading);
        }
    }

    // At most ten pending edits per pass; the rest show in queuedEdits and runAgainSoon.
    for (const ProviderEditRecord &edit : _drafts.pendingProviderEdits(_mailbox, passEditBatch)) {
        auto uploading = _uploadEdit(edit.draft.id());
        co_await std::move(uploading);
    }

    auto reading = _readIndex();
    ProviderDraftIndex index = co_await std::move(reading);
    bool recover = false;
    // Any route of the mailbox, deleted ones included, aimed at another target while the index has
    // heads for its id triggers recovery; a route in another folder makes recovery throw and ends
    // the pass.
    for (const ProviderDraftRoute &route : _drafts.providerDraftRoutes(_mailbox)) {
        if (route.target.encode() != _destination->encode() && index.headsOf(route.draftId))
            recover = true;
    }
    if (recover)
        recoverProviderDraftTargets(_drafts, *_destination, index);
    // Later compared with _uploads to tell whether the index read above is out of date.
    const int uploadsBeforeEnrolment = _uploads;

    if (_sync._enrollLocal) {
        // Deletions still queued keep their drafts live on the server: new
        // drafts take only the room left after them, so no device is ever
        // shown more than the limit.
        ProviderDraftLedger &ledger = _drafts.providerLedger();
        // Starts from the routes already counted on the server and rises with each enrolment, so
        // the limit holds across the whole loop.
        int held = routesLiveOnServer(ledger, _mailbox);
        for (const Draft &draft : listed) {
            // Checked again because saves, deletions or enrolments may have happened during the
            // awaits since listing.
            if (draft.mailbox() != _mailbox || _drafts.hasProviderRoute(draft.id()) || !_eligible(draft.id()))
                continue;
            const auto candidate = std::find_if(_candidates.cbegin(), _candidates.cend(),
                                                [&](const Candidate &c) { return c.localId == draft.id(); });
            // A draft absent from the candidates was routed, ineligible or in another mailbox when
            // they were collected.
            if (candidate == _candidates.cend() || !_eligible(draft.id()))
                continue;
            if (index.headsOf(candidate->draftId)) {
                // The provider holds versions under this id while the local
                // draft never joined: report it and leave the draft alone.
                _conflict(candidate->draftId);
                continue;
            }
            if (held >= ProviderDraftLedger::maxLiveRoutes) {
                // Only the new draft waits: it stays on this device, and
                // adoption and pruning go on for the drafts already in sync.
                const bool byItself = ledger.liveRouteCount() < ProviderDraftLedger::maxLiveRoutes;
                _stop(ProviderDraftStop::Kind::limitReached, draft.id(),
                      QStringLiteral("Active provider draft limit reached."),
                      byItself ? deletionsOnTheirWay() : limitWayOut());
                continue;
            }
            reached("enrolment");
            auto enrolling = _drafts.enrollProviderDraft(draft.id(), draft.revision(), *_destination);
            co_await std::move(enrolling);
            // Counted at once so the next candidate sees the room this enrolment took.
            ++held;
            auto uploading = _uploadEdit(draft.id());
            co_await std::move(uploading);
            ++_enrolled;
        }
    }

    // Drafts completed while the pass ran still have live routes; their deletion is recorded and
    // sent now rather than in the next pass.
    for (const ProviderDraftRoute &route : _drafts.providerDraftRoutes(_mailbox)) {
        if (route.deleted || !_sync._completed(route.id))
            continue;
        auto uploading = _uploadEdit(route.id);
        co_await std::move(uploading);
    }

    // Reread when anything was enrolled or sent after the first read, so adoption works on heads
    // that include this device's own revisions.
    if (_enrolled > 0 || _uploads != uploadsBeforeEnrolment) {
        auto rereading = _readIndex();
        index = co_await std::move(rereading);
    }

    auto adopting = _adoptHeads(index);
    co_await std::move(adopting);

    // Counted after every upload of the pass and before pruning.
    const int queued = int(_drafts.pendingProviderEdits(_mailbox, queuedEditWindow).size());

    reached("pruning");
    auto pruning = _gateway.pruneProviderDraftHistory(_account, _prunable(index));
    co_await std::move(pruning);

    // runAgainSoon needs both queued edits and at least one upload in the pass, so a pass that
    // sent nothing does not ask for an early retry.
    co_return ProviderDraftSyncResult{.conflicts = _conflicts,
                                      .queuedEdits = queued,
                                      .conflictDraftIds = _conflictIds,
                                      .stops = _stops,
                                      .runAgainSoon = queued > 0 && _uploads > 0};
}

ProviderDraftIndex ProviderDraftPass::_prunable(const ProviderDraftIndex &index) const
{
    if (_setAsideIds.isEmpty())
        return index;
    QList<ProviderDraftRevision> kept;
    // Records are filtered by provider draft id; the target stays, so pruning still aims at the
    // same folder generation.
    for (const ProviderDraftRevision &record : index.records()) {
        if (!_setAsideIds.contains(record.draftId()))
            kept.append(record);
    }
    return ProviderDraftIndex(index.target(), kept);
}

QCoro::Task<void> ProviderDraftPass::_adoptHeads(const ProviderDraftIndex &index)
{
    // Deletions first: the room they make on this device is there for the
    // new drafts of the same index, as it was on the device that sent both.
    QList<std::pair<QString, QList<ProviderDraftRevision>>> ordered;
    // Both loops split the heads by the same test, so each draft id is taken exactly once.
    for (const auto &[draftId, heads] : index.heads()) {
        if (heads.size() == 1 && heads.front().deleted())
            ordered.append({draftId, heads});
    }
    for (const auto &[draftId, heads] : index.heads()) {
        if (heads.size() != 1 || !heads.front().deleted())
            ordered.append({draftId, heads});
    }
    ProviderDraftImport import(_drafts);
    for (const auto &[draftId, heads] : std::as_const(ordered)) {
        // Several heads or an unclocked head are left for the conflict review; nothing is
        // downloaded for them.
        if (heads.size() != 1 || !heads.front().clock()) {
            _conflict(draftId);
            continue;
        }
        reached("adoption");
        std::optional<ProviderDraftContents> contents;
        std::optional<QString> unusable;
        try {
            auto downloading = _gateway.downloadProviderDraftHead(_account, index, draftId);
            contents = co_await std::move(downloading);
        } catch (...) {
            // copyFailure turns a failure of this copy into a sentence and rethrows
            // connection-level ones, which end the pass.
            unusable = copyFailure(std::current_exception());
        }
        if (unusable) {
            _setAside(draftId, *unusable);
            continue;
        }
        try {
            // The downloaded upload, not the index record, decides between deletion and draft
            // adoption.
            if (contents->upload.isDeleted()) {
                auto adopting = import.adoptProviderDeletion(index, *contents);
                co_await std::move(adopting);
            } else {
                auto adopting = import.adoptProviderDraft(index, *contents);
                co_await std::move(adopting);
            }
        } catch (const DraftChanged &) {
            _conflict(draftId);
        } catch (const ProviderDraftRouteLimit &refused) {
            // Another device's draft that finds no room waits as a limit stop, with a way out that
            // clears by itself.
            _stop(ProviderDraftStop::Kind::limitReached, draftId, refused.message(), otherDeviceDrafts());
        } catch (const StateError &refused) {
            // One draft's refusal (a copy that differs from what this device
            // sent, an attachment that clashes, storage full) holds only
            // that draft.
            _setAside(draftId, refused.message());
        }
    }
}

ProviderDraftSync::ProviderDraftSync(SqliteDraftRepository &drafts, gateway::MailGateway &gateway, bool enrollLocal,
                                     DraftQuestion isActive, DraftQuestion isCompleted)
    : _drafts(drafts), _gateway(gateway), _enrollLocal(enrollLocal), _isActive(std::move(isActive)),
      _isCompleted(std::move(isCompleted))
{
}

// A fresh pass per call, so no working value outlives one synchronisation.
QCoro::Task<ProviderDraftSyncResult> ProviderDraftSync::synchronize(ClientAccount account)
{
    ProviderDraftPass pass(*this, std::move(account));
    auto running = pass.run();
    co_return co_await std::move(running);
}

void ProviderDraftSync::setTestCheckpoint(TestCheckpoint checkpoint) { testCheckpoint() = std::move(checkpoint); }

bool ProviderDraftSync::_completed(const QString &localId) const
{
    return _isCompleted && _isCompleted(localId).value_or(false);
}

bool ProviderDraftSync::_inactive(const QString &localId) const
{
    return _isActive && _isActive(localId) == std::optional<bool>(false);
}

QCoro::Task<void> ProviderDraftSync::_retireCompletedDraft(const ClientAccount &account, const QString &localId)
{
    if (!_completed(localId))
        co_return;
    // The route is looked up by local id among this account's mailbox routes; a draft without one,
    // or already deleted, has nothing to retire.
    std::optional<ProviderDraftRoute> route;
    for (ProviderDraftRoute &each : _drafts.providerDraftRoutes(account.draftMailbox())) {
        if (each.id == localId) {
            route = std::move(each);
            break;
        }
    }
    if (!route || route->deleted)
        co_return;
    try {
        // The deletion is recorded at the route's source revision, the local revision it last
        // mirrored.
        auto deleting = _drafts.deleteProviderDraft(localId, route->sourceRevision);
        co_await std::move(deleting);
    } catch (const StateError &) {
        // A staged upload has to leave first; the retirement is tried again
        // after it (see the pass's upload step).
        if (!_drafts.hasPreparedProviderUpload(localId))
            throw;
    }
}

QCoro::Task<ProviderConflictRecord> ProviderDraftSync::loadConflict(ClientAccount account, QString draftId)
{
    auto inspecting = _gateway.inspectProviderDraftTarget(account);
    const ProviderDraftTarget destination = co_await std::move(inspecting);
    auto reading = _gateway.readProviderDraftIndex(account, destination, {draftId});
    const ProviderDraftIndex index = co_await std::move(reading);
    const QList<ProviderDraftRevision> *heads = index.headsOf(draftId);
    // At least two heads, all clocked; a single head or any unclocked one is refused.
    const bool competing = heads && heads->size() >= 2 &&
                           std::all_of(heads->cbegin(), heads->cend(),
                                       [](const ProviderDraftRevision &head) { return head.clock().has_value(); });
    if (!competing)
        throw StateError(QStringLiteral("This draft no longer has competing versions."));
    QList<ProviderDraftContents> versions;
    for (const ProviderDraftRevision &head : *heads) {
        // Each head is downloaded by its revision in index order, so versions line up with heads.
        auto downloading = _gateway.downloadProviderDraftHead(account, index, draftId, head.revision());
        versions.append(co_await std::move(downloading));
    }
    std::optional<ProviderDraftRoute> route;
    // More than one route under the id is refused; none at all leaves the record's route empty.
    for (ProviderDraftRoute &each : _drafts.providerDraftRoutes(account.draftMailbox())) {
        if (each.draftId != draftId)
            continue;
        if (route)
            throw StateError(QStringLiteral("Duplicate local provider routes."));
        route = std::move(each);
    }
    co_return ProviderConflictRecord{.index = index, .route = std::move(route), .versions = std::move(versions)};
}

} // namespace veltrano
