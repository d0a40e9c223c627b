#pragma once
// Deleting a draft from the drafts list: the user confirms, then the draft
// is deleted as the composer's delete does (a provider deletion for a
// mirrored draft, the deleted mark otherwise) through the workspace's
// runner, and the list is read again.

#include "domain/draft.h"
#include "ui/confirm_dialogs.h"

#include <QCoroTask>

namespace veltrano {

class WorkspaceState;

// Nothing happens when the question is declined or dismissed, or when the
// workspace is gone or busy by then. A failure reaches the workspace's
// error banner through its runner.
QCoro::Task<void> deleteListedDraft(WorkspaceState &workspace, ConfirmDialogs &confirms, Draft draft);

} // namespace veltrano
