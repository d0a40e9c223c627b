#pragma once
// Drafts-folder recovery: when the provider recreates the Drafts folder
// (same path, new UIDVALIDITY), the routes of its mailbox follow it. Work
// still on its way (a pending edit, a staged upload) follows too and goes up
// to the new folder; a saved revision the new folder cannot show is stored
// again as the draft's next revision, so no device's history is lost and
// none is stopped by the recreation.

#include "data/drafts/sqlite_draft_repository.h"
#include "mail/drafts/provider_draft_index.h"

namespace veltrano {

// Moves every route of `target`'s mailbox that points at an older
// generation of the same folder to `target`, in one transaction, and gives
// the number moved; one change event after the commit when any moved.
// Routes of other mailboxes and finished deletions that the new folder no
// longer knows stay as they are. Refusals move nothing: StateErrors "Use a
// complete index for the new Drafts folder." (index of another
// destination), "The provider Drafts destination changed. Saved routes were
// retained." (a route in another folder), "The recovered draft history does
// not match." (the new folder holds the saved revision's markers with
// another clock or deletion state); DraftChanged "Finish or review the
// pending local draft before recovering the folder." (a device-sync outbox
// row); the pending storage refusals of ProviderDraftLedger::persistEdit.
int recoverProviderDraftTargets(SqliteDraftRepository &drafts, const ProviderDraftTarget &target,
                                const ProviderDraftIndex &index);

} // namespace veltrano
