/*
 * Removes superseded draft revisions from the provider while keeping what the index still needs.
 * prunableUids decides from an index alone which Drafts-folder UIDs are non-head revisions or
 * older duplicate copies. For IMAP, _pruneImap plans a batch without traffic and dates review
 * records only if that would change the batch. It then does the rest in one gateway operation:
 * prove the folder, compare every copy of each affected head, archive deletion heads through
 * archiveDeletion, reread each batch message, and expunge or move only what was proven. For Graph,
 * _pruneGraph requires the listing to match the index exactly, then verifies and moves the oldest
 * snapshots to deleted items one at a time.
 */
#include "mail/gateway/provider_draft_pruning.h"

#include "core/errors.h"
#include "domain/mail_failure.h"
#include "mail/drafts/provider_draft_deletion_envelope.h"
#include "mail/drafts/provider_draft_message.h"
#include "mail/drafts/provider_draft_mime.h"
#include "mail/drafts/provider_draft_reviewed.h"
#include "mail/gateway/mail_gateway.h"
#include "mail/gateway/mail_provider.h"
#include "mail/gateway/provider_draft_download.h"
#include "mail/gateway/provider_draft_history.h"
#include "mail/gateway/search_uids.h"
#include "mail/imap/uid_removal.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace veltrano::gateway {

namespace {

[[noreturn]] void refuse(const char *sentence) { throw MailFailure(QString::fromUtf8(sentence)); }

// An absent clock becomes an empty string, so two optional clocks can be compared as text.
QString clockText(const std::optional<DraftClock> &clock) { return clock ? clock->encode() : QString(); }

// Records of the Drafts folder itself, not of the history folder.
bool inDraftsFolder(const ProviderDraftRevision &record, const QString &targetText)
{
    // Drafts-page records carry no source target, while records read from the history folder carry
    // the history target, whose encoding differs.
    return !record.sourceTarget() || record.sourceTarget()->encode() == targetText;
}

// The set gives fast membership tests while the list keeps first-seen order.
QStringList draftIdsInOrder(const QList<ProviderDraftRevision> &records)
{
    QStringList ids;
    QSet<QString> seen;
    for (const ProviderDraftRevision &record : records) {
        if (!seen.contains(record.draftId())) {
            seen.insert(record.draftId());
            ids << record.draftId();
        }
    }
    return ids;
}

// Empty when the index has no heads for the id.
QSet<QString> headMarkers(const ProviderDraftIndex &index, const QString &draftId)
{
    QSet<QString> markers;
    if (const QList<ProviderDraftRevision> *heads = index.headsOf(draftId)) {
        for (const ProviderDraftRevision &head : *heads)
            markers.insert(head.revision());
    }
    return markers;
}

// Deletion heads with a clock whose marker still has a Drafts-folder record.
QList<ProviderDraftRevision> deletionHeads(const ProviderDraftIndex &index, const QString &targetText)
{
    // Collects markers that have a Drafts-folder copy; deletion heads known only from the history
    // folder have nothing to archive or remove.
    QSet<QString> inFolder;
    for (const ProviderDraftRevision &record : index.records()) {
        if (inDraftsFolder(record, targetText))
            inFolder.insert(record.revision());
    }
    QList<ProviderDraftRevision> heads;
    for (const auto &[draftId, list] : index.heads()) {
        for (const ProviderDraftRevision &head : list) {
            if (head.deleted() && head.clock() && inFolder.contains(head.revision()))
                heads << head;
        }
    }
    return heads;
}

QCoro::Task<QList<quint32>> archivedCopies(imap::ImapSession &session, const ProviderDraftTarget &history,
                                           const ProviderDraftUpload &upload)
{
    // Proves the history folder's UIDVALIDITY before searching for copies of this upload's
    // revision marker.
    auto selecting = session.select(history.folder());
    const imap::SelectedMailbox selected = co_await std::move(selecting);
    if (!selected.uidValidity || qint64(*selected.uidValidity) != history.uidValidity())
        refuse("The draft history folder changed. Visible copies were retained.");
    imap::SearchCriteria criteria;
    criteria.header(QByteArray(draftheader::revision.data(), draftheader::revision.size()), upload.revision());
    auto searching = session.search(criteria, true);
    const imap::SearchResult found = co_await std::move(searching);
    if (found.numbers.isEmpty())
        co_return QList<quint32>();
    // More than maxArchivedCopies hits refuses instead of checking only some of them.
    const UidSearch matches = searchUids(found.text(), 0, false, ProviderDraftPruning::maxArchivedCopies);
    if (matches.truncated)
        refuse("Too many copies of a draft deletion record.");
    const QString expected = upload.encode();
    for (const quint32 uid : matches.uids) {
        // Each hit is read as a deletion tagged with the history target and must encode exactly
        // like the upload, so an altered message with the same marker refuses instead of counting
        // as archived.
        const ProviderDraftRevision revision(uid, upload.draftId(), upload.revision(), upload.parents(),
                                             upload.clock(), true, history);
        auto reading = ProviderDraftDownload::readCopy(session, ProviderDraftCopy{history, uid}, revision);
        const ProviderDraftUpload archived = co_await std::move(reading);
        if (archived.encode() != expected)
            refuse("Draft deletion records differ. Visible copies were retained.");
    }
    co_return matches.uids;
}

imap::SequenceSet sequenceOf(const QList<std::int64_t> &uids)
{
    // Each UID is narrowed to 32 bits for the IMAP sequence set.
    QList<quint32> numbers;
    for (const std::int64_t uid : uids)
        numbers << quint32(uid);
    return imap::SequenceSet::fromNumbers(numbers);
}

// The folder the server declares as Trash (RFC 6154), when it also moves
// messages (RFC 6851) and that folder is not `drafts` itself.
QCoro::Task<std::optional<QString>> trashBeside(imap::ImapSession &session, QString drafts)
{
    // Without MOVE the batch cannot be moved, so no Trash is offered.
    if (!session.hasCapability(u"MOVE"))
        co_return std::nullopt;
    auto listing = session.list(QString(), QStringLiteral("*"));
    const QList<imap::ListResponse> folders = co_await std::move(listing);
    for (const imap::ListResponse &folder : folders) {
        // The first listed Trash folder that is selectable and is not the Drafts folder is chosen.
        if (folder.hasAttribute(u"\\Trash") && !folder.hasAttribute(u"\\Noselect") && folder.path != drafts)
            co_return folder.path;
    }
    co_return std::nullopt;
}

// Runs `proof`; false when it finds a copy that is not what its markers
// claim or that cannot be read. Failures of the connection pass on.
template <typename Proof> QCoro::Task<bool> provenCopies(Proof proof)
{
    // A transient MailFailure is rethrown so connection trouble aborts the pass; other
    // MailFailures and FormatErrors mean "not proven" and give false, and any other exception
    // propagates.
    try {
        auto proving = proof();
        co_await std::move(proving);
        co_return true;
    } catch (const MailFailure &failure) {
        if (failure.transient())
            throw;
    } catch (const FormatError &) {
    }
    co_return false;
}

} // namespace

QList<std::int64_t> ProviderDraftPruning::prunableUids(const ProviderDraftIndex &index, int maxDeletes,
                                                       const QSet<QString> &kept)
{
    // Out-of-range limits are a programming error, hence ArgumentError rather than MailFailure.
    if (maxDeletes < 1 || maxDeletes > 100)
        throw ArgumentError(QStringLiteral("maxDeletes must lie in 1..100."));
    const QString targetText = index.target().encode();
    QList<std::int64_t> prunable;
    for (const QString &draftId : draftIdsInOrder(index.records())) {
        QList<const ProviderDraftRevision *> records;
        for (const ProviderDraftRevision &record : index.records()) {
            if (record.draftId() == draftId && inDraftsFolder(record, targetText))
                records << &record;
        }
        // Histories without clocks cannot prove what supersedes what.
        if (std::any_of(records.begin(), records.end(), [](const auto *record) { return !record->clock(); }))
            continue;
        // Maps each revision marker to its highest UID, the latest copy in the folder.
        QHash<QString, std::int64_t> newest;
        for (const ProviderDraftRevision *record : records)
            newest[record->revision()] = std::max(newest.value(record->revision()), record->uid());
        QSet<QString> heads = headMarkers(index, draftId);
        heads.unite(kept);
        // With uid 5 at marker a, 7 and 9 at marker b, and head b: 5 goes since a is no head, 7
        // goes as an older copy of b, 9 stays. Every copy of a deleted head stays, and markers in
        // kept count as heads for every draft.
        for (const ProviderDraftRevision *record : records) {
            if (!heads.contains(record->revision()) ||
                (!record->deleted() && record->uid() != newest.value(record->revision())))
                prunable << record->uid();
        }
    }
    // Lowest UIDs first, so the oldest messages go first and at most maxDeletes are returned.
    std::sort(prunable.begin(), prunable.end());
    return prunable.mid(0, maxDeletes);
}

QCoro::Task<int> ProviderDraftPruning::prune(ClientAccount account, ProviderDraftIndex index)
{
    if (isGraph(account)) {
        // Graph targets always carry UIDVALIDITY 1; anything else refuses before any request.
        if (account.draftMailbox() != index.target().mailbox() || index.target().uidValidity() != 1)
            refuse("Microsoft draft destination changed.");
        auto running = _gateway.graphRead(account, [&](QString token) {
            return _pruneGraph(std::move(token), account, index);
        });
        co_return co_await std::move(running);
    }
    auto running = _pruneImap(std::move(account), std::move(index));
    co_return co_await std::move(running);
}

QCoro::Task<int> ProviderDraftPruning::_pruneImap(ClientAccount account, ProviderDraftIndex index)
{
    const ProviderDraftTarget target = index.target();
    // Only the account's own Drafts target is accepted; pruning the history folder itself refuses.
    if (account.draftMailbox() != target.mailbox() || target.folder() == ProviderDraftHistory::folderPath)
        refuse("Invalid draft cleanup destination.");
    const QString targetText = target.encode();

    // Planning, without traffic.
    const QList<ProviderDraftRevision> deletions = deletionHeads(index, targetText);
    // Drafts copies of deletion heads are also removed, after archiving.
    QSet<QString> deletionMarkers;
    for (const ProviderDraftRevision &head : deletions)
        deletionMarkers.insert(head.revision());
    // Holds only Drafts-folder records, so each batch UID resolves to its record later.
    QHash<std::int64_t, const ProviderDraftRevision *> byUid;
    for (const ProviderDraftRevision &record : index.records()) {
        if (inDraftsFolder(record, targetText))
            byUid.insert(record.uid(), &record);
    }
    // Adds every Drafts copy of a deletion head to the prunable UIDs, then sorts and caps at
    // imapBatch; a larger kept set can only drop prunable entries.
    const auto plan = [&](const QSet<QString> &kept) {
        QList<std::int64_t> candidates = prunableUids(index, imapBatch, kept);
        for (const ProviderDraftRevision *record : std::as_const(byUid)) {
            if (deletionMarkers.contains(record->revision()) && !candidates.contains(record->uid()))
                candidates << record->uid();
        }
        std::sort(candidates.begin(), candidates.end());
        return candidates.mid(0, imapBatch);
    };
    QList<std::int64_t> batch = plan({});
    // Nothing to remove means no session is opened.
    if (batch.isEmpty())
        co_return 0;
    // The arrival dates of review records matter only when keeping what the
    // reviews replaced would change the batch; once known they are not asked
    // again, so a pass that then has nothing to remove opens no session.
    const ProviderDraftReviewed reviewed(index);
    const QSet<QString> everyRecord(reviewed.reviewRecords().begin(), reviewed.reviewRecords().end());
    // Dating is needed only when keeping every review-replaced version would change the batch.
    bool dated = !reviewed.isEmpty() && plan(reviewed.kept(everyRecord)) != batch;
    const QDate cutoff = ProviderDraftReviewed::cutoff(_clock.now());
    if (dated) {
        // Known dates answer without a session; nullopt leaves the lookup to the session below.
        if (const std::optional<QSet<QString>> recent = _reviewArrivals.recent(index, reviewed, cutoff)) {
            batch = plan(reviewed.kept(*recent));
            if (batch.isEmpty())
                co_return 0;
            dated = false;
        }
    }

    // The rest runs as one pooled IMAP operation that uses the planning state by reference.
    auto running = _gateway.imap(account, [&](imap::ImapSession &session) -> QCoro::Task<int> {
        // Runs before any read and again just before removal.
        const auto proveDrafts = [&]() -> QCoro::Task<void> {
            auto selecting = session.select(target.folder());
            const imap::SelectedMailbox selected = co_await std::move(selecting);
            if (!selected.uidValidity || qint64(*selected.uidValidity) != target.uidValidity())
                refuse("The Drafts folder changed. Saved copies were retained.");
        };
        if (dated) {
            // Arrival dates are looked up on this session and the batch is planned again; an empty
            // plan ends the pass.
            auto dating = _reviewArrivals.look(session, index, reviewed, cutoff);
            batch = plan(reviewed.kept(co_await std::move(dating)));
            if (batch.isEmpty())
                co_return 0;
        }
        QStringList affected;
        // Draft ids of the batch, each once in batch order.
        for (const std::int64_t uid : batch) {
            const QString &draftId = byUid.value(uid)->draftId();
            if (!affected.contains(draftId))
                affected << draftId;
        }
        auto proving = proveDrafts();
        co_await std::move(proving);
        const imap::SequenceSet uids = sequenceOf(batch);
        // UID EXPUNGE comes with UIDPLUS (RFC 4315). Without it a plain
        // EXPUNGE is used only while nothing but the batch carries \Deleted,
        // so another client's marked messages stay. While such a message is
        // there, the batch is moved to the server's Trash instead (UID MOVE,
        // RFC 6851, expunges only what it moves); with neither, a later pass
        // tries again.
        const bool uidExpunge = session.hasCapability(u"UIDPLUS");
        std::optional<QString> trash;
        if (!uidExpunge) {
            auto checking = imap::onlyTheseMarked(session, uids);
            if (!co_await std::move(checking)) {
                auto finding = trashBeside(session, target.folder());
                trash = co_await std::move(finding);
                // Without UIDPLUS, if another message also carries \Deleted and no Trash with MOVE
                // exists, nothing is removed this pass.
                if (!trash)
                    co_return 0;
            }
        }
        // What stays must be intact: every copy of each affected head. A
        // draft whose copies cannot be proven keeps all of them (another
        // program may have changed it) and the rest of the batch goes on.
        QHash<QString, ProviderDraftUpload> headUploads;
        QSet<QString> kept;
        // For each head of an affected draft, all copies must encode the same; the last one is
        // MIME-restored and recorded as that revision's upload.
        for (const QString &draftId : affected) {
            const QList<ProviderDraftRevision> *heads = index.headsOf(draftId);
            QHash<QString, ProviderDraftUpload> proven;
            auto proving = provenCopies([&]() -> QCoro::Task<void> {
                for (const ProviderDraftRevision &head : heads ? *heads : QList<ProviderDraftRevision>()) {
                    std::optional<ProviderDraftUpload> last;
                    for (const ProviderDraftCopy &copy : *index.copiesOf(head.revision())) {
                        auto reading = ProviderDraftDownload::readCopy(session, copy, head);
                        ProviderDraftUpload upload = co_await std::move(reading);
                        if (last && last->encode() != upload.encode())
                            refuse("Draft copies differ. Keep them for reconciliation.");
                        last = std::move(upload);
                    }
                    ProviderDraftMime::restore(*last);
                    proven.insert(head.revision(), *last);
                }
            });
            // A draft that fails proof is kept whole, and all its batch UIDs are skipped below.
            if (co_await std::move(proving))
                headUploads.insert(proven);
            else
                kept.insert(draftId);
        }

        QList<ProviderDraftUpload> toArchive;
        // Only deletion heads of proven, affected drafts are archived, using the upload proven for
        // that revision.
        for (const ProviderDraftRevision &head : deletions) {
            if (affected.contains(head.draftId()) && !kept.contains(head.draftId()))
                toArchive << *headUploads.find(head.revision());
        }
        if (!toArchive.isEmpty()) {
            // The history folder is created here when it is missing.
            auto finding = ProviderDraftHistory::historyTarget(session, account, true);
            const std::optional<ProviderDraftTarget> history = co_await std::move(finding);
            // Any history record already in the index must come from this same folder incarnation;
            // a recreated history folder refuses before anything is archived.
            for (const ProviderDraftRevision &record : index.records()) {
                if (record.sourceTarget() && record.sourceTarget()->folder() == ProviderDraftHistory::folderPath &&
                    record.sourceTarget()->encode() != history->encode())
                    refuse("Draft deletion history changed. Saved drafts were retained.");
            }
            // Archiving comes before removal, so a deletion record leaves Drafts only once its
            // copy is visible in the history folder.
            for (const ProviderDraftUpload &upload : toArchive) {
                auto archiving = archiveDeletion(session, *history, upload);
                co_await std::move(archiving);
            }
        }

        // A message that is not the revision its markers name stays.
        QList<std::int64_t> removable;
        // Each remaining UID is reread against its own index record; a message that no longer
        // matches its markers stays.
        for (const std::int64_t uid : batch) {
            const ProviderDraftRevision &record = *byUid.value(uid);
            if (kept.contains(record.draftId()))
                continue;
            auto proving = provenCopies([&]() -> QCoro::Task<void> {
                auto reading = ProviderDraftDownload::readCopy(session, ProviderDraftCopy{target, uid}, record);
                const ProviderDraftUpload upload = co_await std::move(reading);
                ProviderDraftMime::restore(upload);
            });
            if (co_await std::move(proving))
                removable << uid;
        }
        if (removable.isEmpty())
            co_return 0;
        const imap::SequenceSet removed = sequenceOf(removable);

        // A folder recreated while the prune ran fails before any flag is set.
        auto provingAgain = proveDrafts();
        co_await std::move(provingAgain);
        // Set only when UIDPLUS was missing and onlyTheseMarked reported other marked messages.
        if (trash) {
            auto moving = session.move(removed, *trash, true);
            co_await std::move(moving);
            co_return int(removable.size());
        }
        if (!uidExpunge) {
            // The guarded expunge can report failure, which counts as zero removed.
            auto expunging = imap::expungeOnlyUids(session, removed);
            co_return co_await std::move(expunging) ? int(removable.size()) : 0;
        }
        auto removing = imap::removeUids(session, removed, imap::FlagEcho::silent);
        co_await std::move(removing);
        co_return int(removable.size());
    });
    co_return co_await std::move(running);
}

QCoro::Task<void> ProviderDraftPruning::archiveDeletion(imap::ImapSession &session, ProviderDraftTarget history,
                                                        ProviderDraftUpload upload)
{
    // Only clocked deletion uploads of the history target's mailbox may be archived.
    if (!upload.isDeleted() || !upload.clock() || upload.mailbox() != history.mailbox())
        refuse("Only verified draft deletion records can be archived.");
    auto finding = archivedCopies(session, history, upload);
    const QList<quint32> archived = co_await std::move(finding);
    // An existing verified copy makes this a no-op, so repeated passes do not append duplicates.
    if (!archived.isEmpty())
        co_return;
    const QString envelope = ProviderDraftDeletionEnvelope::wrap(upload);
    auto appending = session.append(history.folder(), envelope.toUtf8(), {QStringLiteral("\\Seen")});
    co_await std::move(appending);
    auto findingAgain = archivedCopies(session, history, upload);
    const QList<quint32> visible = co_await std::move(findingAgain);
    // The appended envelope must be found and verified again; otherwise the refusal keeps the
    // Drafts copy.
    if (visible.isEmpty())
        refuse("Draft deletion history is not visible yet. Saved drafts were retained.");
}

QCoro::Task<int> ProviderDraftPruning::_pruneGraph(QString token, ClientAccount account, const ProviderDraftIndex &index)
{
    auto asking = _graph.api.wellKnownFolderId(token, QStringLiteral("drafts"));
    const QString folder = co_await std::move(asking);
    if (folder != index.target().folder())
        refuse("Microsoft Drafts folder changed.");
    auto listing = _graph.drafts.records(token, folder);
    const QList<graph::GraphDraftRecord> records = co_await std::move(listing);

    // The index must still describe the folder exactly.
    bool matches = records.size() == index.records().size();
    for (const ProviderDraftRevision &record : index.records()) {
        if (!matches)
            break;
        const auto found = std::find_if(records.begin(), records.end(),
                                        [&](const graph::GraphDraftRecord &r) { return r.uid == record.uid(); });
        matches = found != records.end() && found->draftId == record.draftId() &&
                  found->revision == record.revision() && clockText(found->clock) == clockText(record.clock()) &&
                  found->deleted == record.deleted();
    }
    if (!matches)
        refuse("Microsoft draft history changed. Retrying after a new index.");

    // Versions a review replaced stay while the review is recent, dated by
    // the oldest snapshot of the review record.
    const ProviderDraftReviewed reviewed(index);
    QSet<QString> recent;
    const QDate cutoff = ProviderDraftReviewed::cutoff(_clock.now());
    // A review marker stays recent unless some snapshot of it was created, in UTC, before the
    // cutoff date; a snapshot without a creation time never ages it.
    for (const QString &marker : reviewed.reviewRecords()) {
        const bool aged = std::any_of(records.begin(), records.end(), [&](const graph::GraphDraftRecord &record) {
            return record.revision == marker && record.createdDateTime && record.createdDateTime->toUTC().date() < cutoff;
        });
        if (!aged)
            recent.insert(marker);
    }
    const QSet<QString> reviewsKept = reviewed.kept(recent);

    QList<const graph::GraphDraftRecord *> candidates;
    QStringList ids;
    for (const graph::GraphDraftRecord &record : records) {
        if (!ids.contains(record.draftId))
            ids << record.draftId;
    }
    for (const QString &draftId : ids) {
        QList<const graph::GraphDraftRecord *> draft;
        for (const graph::GraphDraftRecord &record : records) {
            if (record.draftId == draftId)
                draft << &record;
        }
        // Drafts with one record, or with any record lacking a clock or creation time, are left
        // alone.
        if (draft.size() < 2 || std::any_of(draft.begin(), draft.end(), [](const auto *record) {
                return !record->clock || !record->createdDateTime;
            }))
            continue;
        // Newest first by creation time, with ties broken by the larger id, so front is the newest
        // snapshot.
        std::sort(draft.begin(), draft.end(), [](const auto *a, const auto *b) {
            if (*a->createdDateTime != *b->createdDateTime)
                return *a->createdDateTime > *b->createdDateTime;
            return a->id > b->id;
        });
        // Heads, the newest snapshot's marker and review-protected markers stay; every copy with
        // any other marker becomes a candidate.
        QSet<QString> kept = headMarkers(index, draftId);
        kept.insert(draft.front()->revision);
        kept.unite(reviewsKept);
        for (const graph::GraphDraftRecord *record : draft) {
            if (!kept.contains(record->revision))
                candidates << record;
        }
    }
    // Oldest candidates go first, ties keep listing order, and at most graphBatch are moved per
    // pass.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto *a, const auto *b) { return *a->createdDateTime < *b->createdDateTime; });
    candidates = candidates.mid(0, graphBatch);

    int moved = 0;
    for (const graph::GraphDraftRecord *record : candidates) {
        auto downloading = ProviderDraftDownload::readGraphSnapshot(_graph, token, record->id);
        const ProviderDraftUpload upload = co_await std::move(downloading);
        // Each snapshot is verified just before its move; a mismatch stops the pass, and snapshots
        // already moved stay moved.
        if (upload.mailbox() != account.draftMailbox() || upload.draftId() != record->draftId ||
            upload.revision() != record->revision || clockText(upload.clock()) != clockText(record->clock) ||
            upload.isDeleted() != record->deleted)
            refuse("Old Microsoft draft changed. No more history was moved.");
        // Snapshots are moved to the well-known deleteditems folder rather than deleted outright.
        auto moving = _graph.mutations.move(token, record->id, QStringLiteral("deleteditems"));
        co_await std::move(moving);
        ++moved;
    }
    co_return moved;
}

} // namespace veltrano::gateway
