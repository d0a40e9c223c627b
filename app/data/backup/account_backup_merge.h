#pragma once
// How restored accounts join the device's account list.

#include "domain/client_account.h"

#include <QList>

namespace veltrano {

// The existing list in its order, in which each imported account, in turn,
// replaces the first account (earlier imported ones included) with the same
// id or the same e-mail address (trimmed, case-insensitive), or is appended
// when there is none. Neither input changes.
QList<ClientAccount> mergeImportedAccounts(const QList<ClientAccount> &existing, const QList<ClientAccount> &imported);

} // namespace veltrano
