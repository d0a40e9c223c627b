/*
 * Converts a draft route to and from its JSON object. Writing always produces version 2 with an
 * explicit "deleted". Reading accepts version 1 or 2 and checks every member's type and form. Only
 * then are the clock and target texts handed to their own decoders, so a route malformed as a
 * whole reports this file's error before theirs.
 */
#include "data/drafts/provider_draft_route.h"

#include "core/errors.h"
#include "domain/marker.h"

namespace veltrano {

json::Json ProviderDraftRoute::toJson() const
{
    json::Json object = json::Json::object();
    object["v"] = 2;
    object["id"] = json::fromQString(id);
    object["sourceRevision"] = sourceRevision;
    object["target"] = json::fromQString(target.encode());
    object["draftId"] = json::fromQString(draftId);
    object["writer"] = json::fromQString(writer);
    object["clock"] = json::fromQString(clock.encode());
    object["revision"] = json::fromQString(revision);
    // Written even when false, so every route written here has the nine keys that decode demands
    // of version 2.
    object["deleted"] = deleted;
    return object;
}

ProviderDraftRoute ProviderDraftRoute::decode(const json::Json &object)
{
    const auto invalid = [] { return FormatError(QStringLiteral("Invalid provider draft route.")); };
    const json::Json &version = json::memberOrNull(object, "v");
    // Each named member below must pass its own type check, so the exact key count leaves no room
    // for an extra key: eight for version 1 with no "deleted", nine for version 2.
    const bool v1 = version.is_number_integer() && version == 1 && object.size() == 8 && !object.contains("deleted");
    const bool v2 = version.is_number_integer() && version == 2 && object.size() == 9 &&
                    json::memberOrNull(object, "deleted").is_boolean();
    if (!v1 && !v2)
        throw invalid();
    const json::Json &id = json::memberOrNull(object, "id");
    const json::Json &sourceRevision = json::memberOrNull(object, "sourceRevision");
    const json::Json &target = json::memberOrNull(object, "target");
    const json::Json &clock = json::memberOrNull(object, "clock");
    const auto marker = [&](std::string_view key) {
        const json::Json &value = json::memberOrNull(object, key);
        if (!value.is_string() || !isMarker(json::toQString(value)))
            throw invalid();
        return json::toQString(value);
    };
    // A source revision of 0, a negative one or a non-integer such as 2.5 is refused here, along
    // with a non-string id, target or clock.
    if (!id.is_string() || !sourceRevision.is_number_integer() || sourceRevision.get<std::int64_t>() < 1 ||
        !target.is_string() || !clock.is_string())
        throw invalid();
    const QString draftId = marker("draftId");
    const QString writer = marker("writer");
    const QString revision = marker("revision");
    DraftClock decodedClock = DraftClock::decode(json::toQString(clock));
    ProviderDraftTarget decodedTarget = ProviderDraftTarget::decode(json::toQString(target));
    // Version 1 has no "deleted" key and reads as live; version 2 takes its stored boolean.
    return ProviderDraftRoute{
        .id = json::toQString(id),
        .sourceRevision = sourceRevision.get<std::int64_t>(),
        .target = std::move(decodedTarget),
        .draftId = draftId,
        .writer = writer,
        .clock = std::move(decodedClock),
        .revision = revision,
        .deleted = v2 && object["deleted"].get<bool>(),
    };
}

} // namespace veltrano
