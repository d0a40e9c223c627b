#pragma once
// One revision of a mirrored draft as seen in a provider folder: the UID of
// its message there and the markers of its header block, without the body.

#include "domain/draft_clock.h"
#include "domain/provider_draft_target.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace veltrano {

class ProviderDraftMessage;

class ProviderDraftRevision {
public:
    static constexpr std::int64_t maxUid = 4'294'967'295;
    static constexpr qsizetype maxParentsLength = 528; // 16 markers and 15 commas, and one spare

    // Parents are kept sorted. FormatError "Invalid provider draft revision."
    // for a uid outside 1..2^32-1, an id, revision or parent that is not a
    // marker, more than 16 parents, a repeated parent or the revision among
    // its parents.
    ProviderDraftRevision(std::int64_t uid, QString draftId, QString revision, QStringList parents,
                          std::optional<DraftClock> clock, bool deleted,
                          std::optional<ProviderDraftTarget> sourceTarget = std::nullopt);

    // Reads the markers of a fetched message, which carries its UID (none
    // counts as 0 and is refused). FormatErrors: "Missing or ambiguous draft
    // revision header." (ID, Revision or Parents absent, repeated or over
    // 32, 32 or 528 characters), "Ambiguous draft causal context." (two
    // clocks), "Invalid provider deletion marker.", the clock's own
    // refusals, and the constructor's.
    static ProviderDraftRevision fromMessage(const ProviderDraftMessage &message,
                                             std::optional<ProviderDraftTarget> sourceTarget = std::nullopt);

    std::int64_t uid() const { return _uid; }
    const QString &draftId() const { return _draftId; }
    const QString &revision() const { return _revision; }
    const QStringList &parents() const { return _parents; }
    const std::optional<DraftClock> &clock() const { return _clock; }
    bool deleted() const { return _deleted; }
    // The destination that holds this copy when it is not the destination
    // whose history the revision belongs to (a deletion record kept in the
    // history folder); none means that destination itself.
    const std::optional<ProviderDraftTarget> &sourceTarget() const { return _sourceTarget; }

private:
    std::int64_t _uid;
    QString _draftId;
    QString _revision;
    QStringList _parents;
    std::optional<DraftClock> _clock;
    bool _deleted;
    std::optional<ProviderDraftTarget> _sourceTarget;
};

} // namespace veltrano
