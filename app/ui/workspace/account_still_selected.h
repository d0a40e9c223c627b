#pragma once
// Whether the account a step started with (by id) is still the selected
// one. A step of the mail window that resumes after a wait changes what is
// shown only then: the list, the counts and the reading pane belong to the
// selected account.

#include "ui/workspace/workspace_accounts.h"

namespace veltrano {

inline bool accountStillSelected(const WorkspaceAccounts &accounts, const QString &accountId)
{
    return accounts.selected() && accounts.selected()->id() == accountId;
}

} // namespace veltrano
