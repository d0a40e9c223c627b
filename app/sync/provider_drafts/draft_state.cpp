/*
 * Reads and writes the per-draft JSON record kept in the client store under "draft-state:" plus
 * the draft id. Deletion either passes a routed draft to the repository's provider deletion or
 * only sets the record's flag. The enrolling pass answers both of its questions from that same
 * record, so a draft is active exactly when it is not completed.
 */
#include "sync/provider_drafts/draft_state.h"

namespace veltrano {

bool draftCompleted(ClientStore &store, const QString &draftId)
{
    const std::optional<json::Json> state = store.read(QStringLiteral("draft-state:") + draftId);
    if (!state || !state->is_object())
        return false;
    // A key counts only when it is present and compares equal to JSON true.
    const auto isSet = [&](const char *key) { return state->contains(key) && (*state)[key] == true; };
    return isSet("sent") || isSet("deleted");
}

void markDraftState(ClientStore &store, const QString &draftId, const QString &key)
{
    const QString id = QStringLiteral("draft-state:") + draftId;
    // A missing record starts as an empty object. A stored value that is not an object is
    // replaced, so its old content is lost.
    json::Json payload = store.read(id).value_or(json::Json::object());
    if (!payload.is_object())
        payload = json::Json::object();
    payload[key.toStdString()] = true;
    // The record is saved under the kind "preference".
    store.save(id, QStringLiteral("preference"), payload);
}

QCoro::Task<void> deleteStoredDraft(ClientStore &store, SqliteDraftRepository &drafts, Draft draft)
{
    if (drafts.hasProviderRoute(draft.id())) {
        auto deleting = drafts.deleteProviderDraft(draft.id(), draft.revision());
        co_await std::move(deleting);
    } else {
        markDraftState(store, draft.id(), QStringLiteral("deleted"));
    }
}

ProviderDraftSync enrollingProviderDraftSync(ClientStore &store, SqliteDraftRepository &drafts,
                                             gateway::MailGateway &gateway)
{
    // Both lambdas read the store at the moment they are asked, not when the pass is built, and
    // they hold it by reference.
    const ProviderDraftSync::DraftQuestion completed = [&store](const QString &id) -> std::optional<bool> {
        return draftCompleted(store, id);
    };
    const ProviderDraftSync::DraftQuestion active = [&store](const QString &id) -> std::optional<bool> {
        return !draftCompleted(store, id);
    };
    return ProviderDraftSync(drafts, gateway, true, active, completed);
}

} // namespace veltrano
