#include "ui/workspace/draft_state.h"

namespace veltrano {

bool draftCompleted(ClientStore &store, const QString &draftId)
{
    const std::optional<json::Json> state = store.read(QStringLiteral("draft-state:") + draftId);
    if (!state || !state->is_object())
        return false;
    const auto isSet = [&](const char *key) { return state->contains(key) && (*state)[key] == true; };
    return isSet("sent") || isSet("deleted");
}

} // namespace veltrano
