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

// A provider-draft pass that enrols local drafts and asks their draft-state
// records which are completed (the rest are active). Store, repository and
// gateway must outlive it.
ProviderDraftSync enrollingProviderDraftSync(ClientStore &store, SqliteDraftRepository &drafts,
                                             gateway::MailGateway &gateway);

} // namespace veltrano
