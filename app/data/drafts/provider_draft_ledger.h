#pragma once
// The provider-draft ledger of the drafts database: routes (one per mirrored
// draft), pending provider edits (at most one per draft), staged uploads and
// receipts, and the pending-storage quota they share. The repository runs
// every writing operation of this class inside its own transaction; the
// staged-upload queue of the sync layer works on the same rows through
// transaction() and the connection.
//
// Edit JSON (sealed in provider_draft_edits.payload; `bytes` is its UTF-8
// length), keys in this order:
//   {"route": route JSON object, "parents": [markers], "deleted": bool,
//    "draft": {"to", "cc", "bcc", "subject", "body", "updatedAt",
//              "attachments", "replyContext"}  (all strings)}
// An older form has no "deleted" (read as not deleted). An edit is valid only
// while the draft's stored route is exactly the route it embeds.

#include "data/drafts/provider_draft_route.h"
#include "domain/draft.h"
#include "platform/random_source.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace veltrano {

class Database;
class DraftSealer;
class Statement;

// A pending provider edit as the staging reads it.
struct ProviderEditRecord {
    DraftClock clock;
    bool deleted = false;
    Draft draft;
    QString draftId;
    QStringList parents;
    QString revision;
    ProviderDraftTarget target;
};

// What the pending provider work holds: the sum of its byte counts and its
// number of rows.
struct ProviderPendingUsage {
    std::int64_t bytes = 0;
    std::int64_t rows = 0;
};

class ProviderDraftLedger {
public:
    static constexpr qsizetype maxBodyLength = 1'048'576;      // UTF-16 units, and UTF-8 bytes
    static constexpr std::int64_t maxEditBytes = 4'194'304;
    static constexpr std::int64_t maxPendingBytes = 67'108'864; // 64 MiB
    static constexpr std::int64_t maxOtherPendingRows = 99;
    static constexpr int maxLiveRoutes = 100;

    ProviderDraftLedger(Database &db, const DraftSealer &sealer, RandomSource &random)
        : _db(db), _sealer(sealer), _random(random)
    {
    }

    Database &database() { return _db; }
    const DraftSealer &sealer() const { return _sealer; }
    // BEGIN IMMEDIATE, the body, COMMIT; ROLLBACK and rethrow on failure.
    // Never nested, never around an await.
    void transaction(const std::function<void()> &body);

    // ---- routes ----

    // Insert or update the route's row (id, write revision, sealed JSON).
    void writeRoute(const ProviderDraftRoute &route);
    // FormatErrors: "Invalid provider route." (payload not a JSON object),
    // the route's own, "Provider route identity mismatch." (another id,
    // write revision or mailbox than the draft's binding); the cipher's.
    std::optional<ProviderDraftRoute> readRoute(const QString &localId);
    // Every route of every mailbox, in the order written, deleted ones
    // included; one unreadable route fails the call.
    QList<ProviderDraftRoute> allRoutes();
    // Every route of the mailbox, deleted ones included; one unreadable
    // route fails the call.
    QList<ProviderDraftRoute> routes(const DraftMailbox &mailbox);
    // The mailbox of the draft's route; nothing when the draft has no route
    // or its route does not read (a caller that must know then reads the
    // row itself, which reports the damage).
    std::optional<DraftMailbox> routedMailbox(const QString &localId);
    int liveRouteCount();
    QString newMarker();
    // SHA-256 over "Veltrano provider draft v2", NUL, the mailbox JSON, NUL
    // and the local id, first 16 bytes in hex: the same for every folder
    // and UIDVALIDITY of the mailbox.
    static QString providerDraftId(const QString &localId, const ProviderDraftTarget &target);

    // ---- edits ----

    // Writes the route, then the draft's edit in place (keeping its queue
    // position). FormatErrors "Draft exceeds the provider body limit.",
    // "Provider edit is too large."; StateError "Provider pending storage is
    // full. Existing work was retained." when the other drafts' edits, the
    // staged uploads and the receipts hold 100 rows or more, or with this
    // edit more than 64 MiB.
    void persistEdit(const Draft &draft, const ProviderDraftRoute &route, const QStringList &parents);
    // The edit of a provider_draft_edits row. FormatErrors: "Provider edit
    // size mismatch.", "Invalid provider edit.", the route's, "Provider edit
    // no longer matches its route.", "Invalid provider draft snapshot.",
    // "Invalid provider edit ancestry.", and those of the draft's parts.
    ProviderEditRecord readEdit(const QString &localId, std::int64_t bytes, const QString &sealedPayload);
    // The draft's edit row as stored: its byte count and sealed payload.
    struct EditRow {
        std::int64_t bytes = 0;
        QString payload;
    };
    std::optional<EditRow> editRow(const QString &localId);
    // The oldest `limit` (1..100) edits of `mailbox`, in queue order: the
    // edits of other accounts take no places, so one account whose edits
    // its server refuses holds no other account back. Edits whose route
    // names another mailbox are passed over unopened; any other edit before
    // the last one kept that does not read fails the call.
    QList<ProviderEditRecord> pendingEdits(const DraftMailbox &mailbox, int limit);
    // A draft with only the given id, mailbox, revision and time.
    static Draft deletionDraft(const QString &localId, const DraftMailbox &mailbox, std::int64_t revision,
                               const QDateTime &updatedAt);

    // ---- staged uploads and receipts ----

    // The pending work other than the edit of `exceptEditOf`.
    ProviderPendingUsage usage(const std::optional<QString> &exceptEditOf = std::nullopt);
    bool hasPreparedUpload(const QString &localId);
    bool hasPendingWork(const QString &localId);
    // A staged upload that its transport refused for good (too large for the
    // provider) carries "refused": "too_large" in its row JSON; a deletion
    // may replace it.
    static constexpr std::string_view refusedKey = "refused";
    static constexpr std::string_view refusedTooLarge = "too_large";
    bool stagedUploadRefused(const QString &localId);

private:
    // The route of a joined route row (routeRowsSql), decoded and checked,
    // or the one decoded before from exactly the same stored texts.
    const ProviderDraftRoute &_routeOf(const Statement &row);

    Database &_db;
    const DraftSealer &_sealer;
    RandomSource &_random;

    // Routes as decoded, with the stored texts they were decoded from. An
    // entry answers only while the row and binding read now are those texts
    // byte for byte (every seal has a fresh nonce), so writes of any
    // connection, rollbacks and damage are always seen, while a pass that
    // reads every route per draft opens only the rows that changed.
    struct CachedRoute {
        std::int64_t writeRevision;
        QByteArray payload;
        std::optional<QByteArray> binding;
        ProviderDraftRoute route;
    };
    QHash<QString, CachedRoute> _routes;
};

// The mailbox bound to the draft, or nothing.
std::optional<DraftMailbox> readDraftMailbox(Database &db, const DraftSealer &sealer, const QString &localId);

} // namespace veltrano
