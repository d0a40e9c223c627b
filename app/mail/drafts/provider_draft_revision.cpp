/*
 * Turns the marker headers of a fetched provider message into a revision. The constructor checks
 * every field, so each instance has a UID in range, marker-shaped id and revision, and a sorted,
 * distinct parent set. fromMessage reads the headers through singleHeader, decodes an optional
 * clock and passes everything to the constructor, whose checks run last.
 */
#include "mail/drafts/provider_draft_revision.h"

#include "core/errors.h"
#include "domain/marker.h"
#include "mail/drafts/provider_draft_message.h"

#include <algorithm>

namespace veltrano {
namespace {

QString singleHeader(const ProviderDraftMessage &message, QLatin1StringView name, qsizetype limit)
{
    const QStringList values = message.values(name);
    // Zero copies, two copies and an over-long value all fail. An empty value passes, which
    // Parents needs for a revision without parents.
    if (values.size() != 1 || values.first().size() > limit)
        throw FormatError(QStringLiteral("Missing or ambiguous draft revision header."));
    return values.first();
}

} // namespace

ProviderDraftRevision::ProviderDraftRevision(std::int64_t uid, QString draftId, QString revision, QStringList parents,
                                             std::optional<DraftClock> clock, bool deleted,
                                             std::optional<ProviderDraftTarget> sourceTarget)
    : _uid(uid), _draftId(std::move(draftId)), _revision(std::move(revision)), _parents(std::move(parents)),
      _clock(std::move(clock)), _deleted(deleted), _sourceTarget(std::move(sourceTarget))
{
    // Sorting first lets adjacent_find detect repeats and gives the same parent order whatever
    // order the header listed.
    std::sort(_parents.begin(), _parents.end());
    const bool parentsValid =
        _parents.size() <= 16 && std::adjacent_find(_parents.begin(), _parents.end()) == _parents.end() &&
        std::all_of(_parents.begin(), _parents.end(), [this](const QString &p) { return isMarker(p) && p != _revision; });
    // A message without a UID arrives as 0 and fails the uid < 1 test.
    if (_uid < 1 || _uid > maxUid || !isMarker(_draftId) || !isMarker(_revision) || !parentsValid)
        throw FormatError(QStringLiteral("Invalid provider draft revision."));
}

ProviderDraftRevision ProviderDraftRevision::fromMessage(const ProviderDraftMessage &message,
                                                         std::optional<ProviderDraftTarget> sourceTarget)
{
    const QString draftId = singleHeader(message, draftheader::id, 32);
    const QString revision = singleHeader(message, draftheader::revision, 32);
    const QString parents = singleHeader(message, draftheader::parents, maxParentsLength);
    const QStringList clocks = message.values(draftheader::clock);
    if (clocks.size() > 1)
        throw FormatError(QStringLiteral("Ambiguous draft causal context."));
    const QStringList deletions = message.values(draftheader::deleted);
    // The deletion header is optional, but when present it must appear once with exactly the value
    // 1.
    if (deletions.size() > 1 || (deletions.size() == 1 && deletions.first() != u"1"))
        throw FormatError(QStringLiteral("Invalid provider deletion marker."));
    std::optional<DraftClock> clock;
    if (clocks.size() == 1)
        clock = DraftClock::decode(clocks.first());
    return ProviderDraftRevision(message.uid().value_or(0), draftId, revision,
                                 parents.isEmpty() ? QStringList() : parents.split(u','), std::move(clock),
                                 deletions.size() == 1, std::move(sourceTarget));
}

} // namespace veltrano
