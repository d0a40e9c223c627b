#pragma once
// What local draft storage must know of the provider-draft ledger: whether
// a draft's route marks it deleted (deleted drafts are neither listed nor
// found) and which attachments pending provider edits still need. Only the
// parts of the route and edit JSON that these answers rest on are read; the
// rest of those records belongs to the provider-draft ledger itself.
//
// Route JSON: version 2 has exactly 9 keys with "deleted" a boolean;
// version 1 has exactly 8 and is never deleted. Edit JSON: an object of 3
// keys (older form) or 4, whose "draft" object carries "attachments" as an
// attachment list JSON text.

#include <QSet>
#include <QString>

namespace veltrano {

class Database;
class DraftSealer;

enum class ProviderRouteState { None, Live, Deleted };

class ProviderDraftLedgerView {
public:
    ProviderDraftLedgerView(Database &db, const DraftSealer &sealer) : _db(db), _sealer(sealer) {}

    // FormatError "Invalid provider route." for a payload that is not a JSON
    // object, "Invalid provider draft route." for a wrong version, key count
    // or "deleted"; a damaged route fails the caller instead of being skipped.
    ProviderRouteState routeState(const QString &draftId);
    // Adds the attachment ids of every pending edit's draft. FormatErrors:
    // "Provider edit size mismatch.", "Invalid provider edit.", "Invalid
    // provider draft snapshot." and those of the attachment list.
    void collectEditAttachmentIds(QSet<QString> &ids);

private:
    Database &_db;
    const DraftSealer &_sealer;
};

} // namespace veltrano
