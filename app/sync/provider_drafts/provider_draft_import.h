#pragma once
// Takes versions of mirrored drafts that other devices stored at the
// provider into the local drafts database: a newer version replaces the
// local draft, an older or equal one changes nothing, a concurrent one is
// refused as a conflict. Only the one current head of a provider draft is
// taken, and only when its markers are exactly those the history index saw.
//
// After every adoption and every confirmed equal version an import
// fingerprint records which message this device knows for the draft, so the
// same revision seen again is confirmed against it, as an own upload is
// confirmed against its staged upload or receipt.
//
// Fingerprint JSON (sealed in provider_draft_imports.payload), exactly:
//   {"revision": marker, "sha256": 64 lower-case hex of the message's UTF-8}

#include "core/errors.h"
#include "data/drafts/sqlite_draft_repository.h"
#include "mail/drafts/provider_draft_contents.h"
#include "mail/drafts/provider_draft_index.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace veltrano {

// A provider draft this device does not hold yet, refused while 100 live
// drafts of all accounts are in sync; the drafts already in sync go on.
class ProviderDraftRouteLimit : public StateError {
public:
    ProviderDraftRouteLimit() : StateError(QStringLiteral("Provider draft route limit reached.")) {}
};

class ProviderDraftImport {
public:
    // The repository must outlive the import.
    explicit ProviderDraftImport(SqliteDraftRepository &drafts) : _drafts(drafts) {}

    // The local draft after the call: the stored one, unchanged, or the
    // newly written version. A provider draft without a local route enters
    // as revision 1 under adoptedLocalId with a new writer. Refusals write
    // nothing: StateErrors "Choose an unambiguous verified provider draft.",
    // "Duplicate local provider routes.", "The provider draft ID is already
    // used locally.", "Provider destination or local history changed.",
    // "Equal provider context has different content.", "Provider draft route
    // limit reached.", "An attachment ID has different local content.",
    // "Local attachment storage is full. Provider draft was retained.";
    // DraftChanged "The local and provider drafts have competing edits.",
    // "Finish the pending local upload before adopting this draft.";
    // FormatError "Invalid imported draft fingerprint.". One change event
    // after the commit when a version was written.
    QCoro::Task<Draft> adoptProviderDraft(ProviderDraftIndex index, ProviderDraftContents contents);
    // True when a local deletion was written; false for a draft this device
    // never had and for an older or already known deletion. Refusals:
    // StateErrors "Choose an unambiguous verified deletion.", "Duplicate
    // local provider routes.", "Provider destination or local history
    // changed.", "Equal provider context has different deletion.";
    // DraftChanged "The local and provider drafts have competing changes.".
    QCoro::Task<bool> adoptProviderDeletion(ProviderDraftIndex index, ProviderDraftContents contents);

    // Conflict resolution (provider_draft_resolution.cpp): the chosen
    // content becomes the draft's next local revision, whose clock dominates
    // every reviewed head and whose parents are the reviewed local marker and
    // every head's marker (each once, at most 16), with one pending edit that
    // the next sync pass uploads. `reviewed` is the route's sourceRevision
    // when the versions were loaded. One transaction; any refusal writes
    // nothing: DraftChanged "The draft changed after conflict review.";
    // StateErrors "Finish the pending upload before resolving this draft.",
    // "Review every current provider version first.", "Too many competing
    // versions to resolve together.", and those named below; the clock's
    // FormatErrors; the edit's refusals. One change event after the commit.
    //
    // Takes the version whose marker is `chosen`: StateErrors "Choose a
    // visible reviewed provider version.", "A reviewed version does not
    // match the provider index.", "An attachment ID has different local
    // content.", "Local attachment storage is full.".
    QCoro::Task<Draft> resolveProviderDraftUsingRemote(QString localId, std::int64_t reviewed,
                                                       ProviderDraftIndex index,
                                                       QList<ProviderDraftContents> versions, QString chosen);
    // Keeps the stored content (a local deletion stays an empty draft):
    // StateErrors "A provider version has not been reviewed.", "The
    // reviewed version does not match the provider index.".
    QCoro::Task<Draft> resolveProviderDraftKeepingLocal(QString localId, std::int64_t reviewed,
                                                        ProviderDraftIndex index,
                                                        QList<ProviderDraftContents> versions);

    // "provider-" and the first 16 bytes, in hex, of SHA-256 over the
    // mailbox JSON, NUL and the provider draft id.
    static QString adoptedLocalId(const DraftMailbox &mailbox, const QString &draftId);

private:
    Draft _adoptDraft(const ProviderDraftIndex &index, const ProviderDraftContents &contents,
                      const QString &fingerprint, bool &written);
    bool _adoptDeletion(const ProviderDraftIndex &index, const ProviderDraftContents &contents,
                        const QString &fingerprint);
    // The one route of the upload's provider draft id and mailbox, if any;
    // StateError "Duplicate local provider routes.".
    std::optional<ProviderDraftRoute> _findRoute(const ProviderDraftUpload &upload);
    // Brings the directory up to the routes table: read whole the first
    // time, afterwards only the routes added since.
    void _refreshDirectory();
    struct Directory;
    // Adds the routes after directory.lastRowid; false when the directory
    // then still holds fewer routes than `routes`.
    bool _extendDirectory(Directory directory, std::int64_t routes);
    Draft _requireRouteHistory(const ProviderDraftRoute &route, const ProviderDraftIndex &index);
    bool _hasLocalWork(const QString &localId);
    bool _matchesKnownProviderMessage(const QString &localId, const ProviderDraftUpload &upload,
                                      const QString &fingerprint);
    // Writes the fingerprint and drops the draft's receipts.
    void _confirm(const QString &localId, const QString &revision, const QString &fingerprint);
    void _importAttachments(const ProviderDraftContents &contents, const QString &fullText);
    struct Merge;
    Merge _mergeChecks(const QString &localId, std::int64_t reviewed, const ProviderDraftIndex &index,
                       const QList<ProviderDraftContents> &versions);
    Draft _writeMerge(const Merge &merge, const Draft &next);

    SqliteDraftRepository &_drafts;

    // Local ids of the routes by provider draft id and mailbox, so that a
    // pass adopting every head looks each one up by key. A route is never
    // removed and keeps its provider draft id and mailbox for good, so only
    // rows added since the last look need reading; a route found here is
    // read again before it is used.
    struct Directory {
        QHash<QString, QStringList> localIds;
        std::int64_t routes = 0;
        std::int64_t lastRowid = 0;
    };
    std::optional<Directory> _directory;
};

} // namespace veltrano
