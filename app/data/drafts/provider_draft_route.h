#pragma once
// The route of a mirrored draft: where its provider copies live, under which
// provider draft id, the writer this device counts its edits under, the
// draft's version vector and revision marker in this state, and whether the
// draft was deleted (a deleted draft keeps its route as a tombstone).
//
// Route JSON, keys in this order (version 2):
//   {"v": 2, "id", "sourceRevision": n >= 1, "target": target JSON text,
//    "draftId", "writer", "clock": unfolded clock text, "revision",
//    "deleted": bool}
// Version 1 was written before deletions travelled: the first eight keys
// only, read as not deleted. Only version 2 is written.

#include "core/json.h"
#include "domain/draft_clock.h"
#include "domain/provider_draft_target.h"

#include <QString>

#include <cstdint>

namespace veltrano {

struct ProviderDraftRoute {
    QString id; // local draft id
    std::int64_t sourceRevision = 0;
    ProviderDraftTarget target;
    QString draftId;
    QString writer;
    DraftClock clock;
    QString revision;
    bool deleted = false;

    json::Json toJson() const;
    QString encode() const { return json::dumpText(toJson()); }
    // FormatError "Invalid provider draft route." for another version, key
    // count or member type, or a marker of another form; then the clock's
    // and the target's own refusals.
    static ProviderDraftRoute decode(const json::Json &object);
};

} // namespace veltrano
