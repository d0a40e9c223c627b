#pragma once
// One snapshot draft as a Graph Drafts folder lists it: the message id, the
// marker headers the snapshot carries, and a stable 32-bit number derived
// from the id that stands in for an IMAP UID in the draft index.

#include "domain/draft_clock.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace veltrano::graph {

// The subject every snapshot message carries.
inline constexpr char graphSnapshotSubject[] = "Veltrano saved draft (do not send)";

struct GraphDraftRecord {
    QString id;            // the Graph message id
    QString draftId;       // X-Veltrano-Draft-ID, a marker
    QString revision;      // X-Veltrano-Draft-Revision, a marker
    std::uint32_t uid = 0; // 1 to 4,294,967,295
    QStringList parents;   // at most 16 markers; empty for "-"
    std::optional<DraftClock> clock;
    bool deleted = false;
    std::optional<QDateTime> createdDateTime; // UTC
};

} // namespace veltrano::graph
