#pragma once
// The appearance part of an account backup:
//   {"device": device appearance, "accounts": account id -> override}
// Written from the stored values as they are; read strictly, because it
// arrives from a file.

#include "core/json.h"
#include "data/settings/client_store.h"

namespace veltrano {

inline constexpr int kMaxBackupAppearanceAccounts = 50;

// {"device": readDeviceAppearance, "accounts": the stored overrides
// unchanged (an empty object when there are none)}.
json::Json exportAppearanceBackup(ClientStore &store);

// The validated, normalised part. FormatError "This account backup is
// damaged." unless "device" is an object with boolean "dark" and "compact",
// a "theme" among the twelve ids and a numeric "backgroundStrength", and
// "accounts" is an object of at most 50 entries whose keys have 1 to 256
// units and whose values are {"mode": "device"} or {"mode": "custom"} with
// a known theme and a numeric strength. Strengths are clamped; other keys
// are dropped.
json::Json normalizeAppearanceBackup(const json::Json &part);

// Normalises first (nothing is written when that fails), saves the device
// appearance, then merges the overrides into the stored ones: an entry of
// the part replaces the stored entry of its account, other entries stay.
void importAppearanceBackup(ClientStore &store, const json::Json &part);

} // namespace veltrano
