#pragma once
// The draft-state record ("draft-state:<draft id>") that the composer keeps
// beside a draft: a draft the user deleted or sent is completed, and is
// neither listed nor enrolled in provider sync any more.

#include "data/settings/client_store.h"
#include "sync/provider_drafts/provider_draft_sync.h"

#include <QString>

namespace veltrano {

// True when the record says "deleted" or "sent"; a missing or damaged
// record counts as neither.
bool draftCompleted(ClientStore &store, const QString &draftId);

// Sets `key` to true in the draft's record; whatever else it holds stays.
void markDraftState(ClientStore &store, const QString &draftId, const QString &key);

// Deletes a stored draft for good: a mirrored draft records a provider
// deletion at `draft`'s revision (DraftChanged when it moved on), which the
// next pass carries to the mailbox and the other devices; any other draft
// is marked deleted in its record.
QCoro::Task<void> deleteStoredDraft(ClientStore &store, SqliteDraftRepository &drafts, Draft draft);

// A provider-draft pass that enrols local drafts and asks their draft-state
// records which are completed (the rest are active). Store, repository and
// gateway must outlive it.
ProviderDraftSync enrollingProviderDraftSync(ClientStore &store, SqliteDraftRepository &drafts,
                                             gateway::MailGateway &gateway);

} // namespace veltrano
