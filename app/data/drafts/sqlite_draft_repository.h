#pragma once
// The drafts database, veltrano.db: the user's local drafts, the device
// outbox, mailbox bindings, attachment blobs and the provider-draft ledger,
// every user text sealed under the local key (DraftSealer) and guarded by
// triggers that refuse unsealed text.
//
// One object owns the connection from start-up until the process ends (or
// a background entry finishes). States: open -> closed; after close() no
// operation may be called. Every write is one "BEGIN IMMEDIATE" transaction
// run without pausing (no co_await inside), so operations never interleave
// in this process and other processes wait on SQLite's lock for up to the
// busy timeout. Drafts are written optimistically: a save names the revision
// it was read at and fails with DraftChanged when the stored one moved on.

#include "data/drafts/draft_attachment_blobs.h"
#include "data/drafts/draft_outbox.h"
#include "data/drafts/draft_sealer.h"
#include "data/local/local_change_events.h"
#include "data/drafts/provider_draft_ledger.h"
#include "data/drafts/provider_draft_ledger_view.h"
#include "core/sqlite.h"
#include "domain/draft.h"
#include "platform/clock.h"
#include "platform/random_source.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano {

// A file picked to attach: its name and bytes.
struct AttachmentFile {
    QString name;
    QByteArray bytes;
};

class SqliteDraftRepository {
public:
    static constexpr int busyTimeoutMs = 5'000;

    // Opens or creates the file and brings it to version 6, sealing a plain
    // file in place (see DraftSchema). Refusals: StateError "Database
    // requires a newer Veltrano app." (left untouched), "Local key
    // mismatch.", the cipher migration's StateErrors; SQLite failures pass
    // on unchanged. The connection is closed before any failure leaves.
    SqliteDraftRepository(const QString &path, const LocalCipher &cipher, Clock &clock = Clock::system(),
                          RandomSource &random = RandomSource::secure());
    SqliteDraftRepository(const SqliteDraftRepository &) = delete;
    SqliteDraftRepository &operator=(const SqliteDraftRepository &) = delete;

    // Ends the change stream (listeners get closed()), then the connection.
    void close();
    // The lines of "PRAGMA quick_check" other than "ok" (in any case).
    QStringList integrityIssues();
    void rebuildIndexes();
    // One changed() after each committed change of drafts; attachment
    // operations add none.
    LocalChangeEvents &localChanges() { return _changes; }

    // ---- drafts ----

    // Stores the draft at its revision + 1, the current time and its bound
    // mailbox, and appends one outbox row; a mirrored draft is stored with
    // its advanced route and a pending provider edit instead (no outbox
    // row; refusals: StateError "Restore the deleted draft before editing
    // it.", "This provider draft belongs to a different mailbox.",
    // DraftChanged "Provider draft changed since it was loaded.", and those
    // of ProviderDraftLedger::persistEdit). Refusals write nothing:
    // ArgumentError "A draft needs an ID and non-negative revision.", the
    // attachment list's FormatErrors, StateError "Download the attachment
    // before saving this draft.", "This draft belongs to a different
    // mailbox.", DraftChanged "Draft changed since it was loaded. Reload
    // before saving.".
    QCoro::Task<Draft> save(Draft draft);
    // Visible drafts, most recently updated first (ties by id).
    QCoro::Task<QList<Draft>> listDrafts();
    // The draft, or nothing when it is not stored or its route is deleted.
    QCoro::Task<std::optional<Draft>> findById(QString id);
    // Whether an outbox row exists for the draft.
    bool hasPending(const QString &draftId);

    // ---- provider-draft routes, edits and deletion ----

    // Starts mirroring the draft stored at `revision` into `target`: drops
    // its device-outbox rows and gives it a route with a new writer and a
    // first pending edit. Already routed there: nothing changes. Refusals
    // write nothing: DraftChanged "Draft changed before provider
    // enrollment."; StateErrors "Download the draft attachments before
    // changing its sync route.", "Bind this draft and finish its existing
    // device sync first.", "Keep the existing provider destination.",
    // "Reconcile the existing staged provider snapshot first.", "Active
    // provider draft limit reached." (100 live routes over all mailboxes),
    // and those of ProviderDraftLedger::persistEdit. One change event after
    // the commit, also when nothing changed.
    QCoro::Task<void> enrollProviderDraft(QString localId, std::int64_t revision, ProviderDraftTarget target);
    // Turns the routed draft stored at `revision` into a deletion record
    // (emptied row, deleted route, pending deletion edit). An already
    // deleted draft at its revision is left as it is. Refusals: DraftChanged
    // "Draft changed before deletion."; StateError "Finish the current draft
    // upload before deleting it." while an upload is staged, unless its
    // transport refused it for good (then the deletion replaces it). One
    // change event after the commit.
    QCoro::Task<void> deleteProviderDraft(QString localId, std::int64_t revision);
    // Whether the draft has a route; a route that does not read fails.
    bool hasProviderRoute(const QString &localId);
    QList<ProviderDraftRoute> providerDraftRoutes(const DraftMailbox &mailbox);
    // The oldest `limit` pending edits of `mailbox`; ArgumentError outside
    // 1..100.
    QList<ProviderEditRecord> pendingProviderEdits(const DraftMailbox &mailbox, int limit);
    bool hasPreparedProviderUpload(const QString &localId);
    bool hasPendingProviderWork(const QString &localId);
    static QString providerDraftId(const QString &localId, const ProviderDraftTarget &target)
    {
        return ProviderDraftLedger::providerDraftId(localId, target);
    }
    // The ledger's rows for the staged-upload queue of the sync layer.
    ProviderDraftLedger &providerLedger() { return _provider; }
    Clock &clock() { return _clock; }

    // ---- rows for the provider-draft import of the sync layer ----
    // Run inside providerLedger().transaction(); they check nothing and fire
    // no event: the caller keeps the route and trigger order of the ledger.

    // The stored row, also of a draft whose route is deleted.
    std::optional<Draft> storedDraft(const QString &id) { return _readDraft(id); }
    void writeStoredDraft(const Draft &draft) { _writeDraft(draft); }
    void bindDraftMailbox(const QString &id, const DraftMailbox &mailbox);
    DraftAttachmentBlobs &attachmentBlobs() { return _blobs; }

    // ---- attachment blobs ----

    // New attachments, one per file in order. FormatError "Use at most 10
    // files totaling 10 MB." before anything is hashed, the attachment
    // rules' FormatErrors, StateError "Local attachment storage limit
    // reached."; all files are stored or none.
    QCoro::Task<QList<DraftAttachment>> addAttachments(QList<AttachmentFile> files);
    QCoro::Task<DraftAttachment> addAttachment(QString name, QByteArray bytes);
    // Stores downloaded bytes for the attachment after checking them
    // (StateError "Attachment content did not match the draft."), then reads
    // them back verified.
    QCoro::Task<void> importAttachment(DraftAttachment attachment, QByteArray bytes);
    // The stored bytes, verified (see DraftAttachmentBlobs::read).
    QCoro::Task<QByteArray> readAttachment(DraftAttachment attachment);
    bool hasAttachment(const DraftAttachment &attachment);
    AttachmentUsage attachmentUsage();
    // Deletes blobs older than 24 h that no draft, outbox row, pending
    // provider edit or retained id refers to (at most 200 per run). A
    // refused reference scan (a malformed retained id, a stored value of
    // the wrong form) deletes nothing and reports skipped; other failures
    // pass on.
    AttachmentCleanup cleanupUnusedAttachments(const QSet<QString> &retainedIds);

private:
    template <typename Body> auto _transaction(Body body) -> decltype(body());

    Draft _save(const Draft &draft);
    Draft _saveProviderEdit(const Draft &draft, const ProviderDraftRoute &route, std::int64_t storedRevision);
    void _enroll(const QString &localId, std::int64_t revision, const ProviderDraftTarget &target,
                 const QString &providerId);
    void _deleteProvider(const QString &localId, std::int64_t revision);
    std::optional<std::int64_t> _storedRevision(const QString &id);
    std::optional<Draft> _findById(const QString &id);
    void _writeDraft(const Draft &draft);
    std::optional<Draft> _readDraft(const QString &id);
    std::optional<DraftMailbox> _mailbox(const QString &id);
    std::int64_t _nowMs() const { return _clock.now().toMSecsSinceEpoch(); }

    Database _db;
    DraftSealer _sealer;
    Clock &_clock;
    RandomSource &_random;
    LocalChangeEvents _changes;
    DraftOutbox _outbox{_db, _sealer};
    DraftAttachmentBlobs _blobs{_db, _sealer};
    ProviderDraftLedgerView _ledger{_db, _sealer};
    ProviderDraftLedger _provider{_db, _sealer, _random};
};

} // namespace veltrano
