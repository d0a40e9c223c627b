#pragma once
// The draft-state record ("draft-state:<draft id>") that the composer keeps
// beside a draft: a draft the user deleted or sent is completed, and is
// neither listed nor enrolled in provider sync any more.

#include "data/settings/client_store.h"

#include <QString>

namespace veltrano {

// True when the record says "deleted" or "sent"; a missing or damaged
// record counts as neither.
bool draftCompleted(ClientStore &store, const QString &draftId);

} // namespace veltrano
