#pragma once
// Drafts-folder recovery: when the provider recreates the Drafts folder
// (same path, new UIDVALIDITY), the routes of its mailbox follow it, but only
// when the new folder's history index proves the history each route
// remembers. Any doubt refuses the whole recovery and every route stays.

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
// retained." (a route in another folder), "The new Drafts folder cannot
// prove this saved draft history.", "The recovered draft history does not
// match.", "The saved draft version is missing from the recovered folder.";
// DraftChanged "Finish or review the pending local draft before recovering
// the folder.".
int recoverProviderDraftTargets(SqliteDraftRepository &drafts, const ProviderDraftTarget &target,
                                const ProviderDraftIndex &index);

} // namespace veltrano
