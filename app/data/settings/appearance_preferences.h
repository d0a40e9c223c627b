#pragma once
// The appearance the application applies, kept per device in the settings
// store's meta table:
//   "device-appearance-v1"          the device appearance (compact JSON)
//   "device-account-appearance-v1"  account id -> override (compact JSON object)
//   "device-appearance-local-v1"    "done" once the old synchronised record
//                                   "preferences" has been moved here
// An account without an override is "automatic": it follows the device but
// takes its provider's theme when one is suggested.
//
// Reading never fails on stored values (unreadable ones give the defaults or
// no override); failures of the store pass on unchanged.

#include "data/settings/client_store.h"
#include "domain/device_appearance.h"

#include <QString>

#include <optional>

namespace veltrano {

inline constexpr char16_t kDeviceAppearanceKey[] = u"device-appearance-v1";
inline constexpr char16_t kAccountAppearanceKey[] = u"device-account-appearance-v1";
inline constexpr char16_t kDeviceAppearanceLocalKey[] = u"device-appearance-local-v1";

// Moves the old synchronised appearance into the meta table once and ends
// its synchronisation (queued changes, conflict, journal route). Each step
// commits on its own and the mark is set last, so an interrupted move runs
// again. The workspace calls it at start; the device reads and saves call it
// first.
void ensureDeviceAppearanceLocal(ClientStore &store);

DeviceAppearance readDeviceAppearance(ClientStore &store);
// Stores the normalised appearance.
void saveDeviceAppearance(ClientStore &store, const DeviceAppearance &appearance);

// What the workspace applies for the account: the device appearance with the
// account's custom theme and strength, or, when the account has no override
// at all, with the suggested theme when that is one of the twelve ids.
DeviceAppearance readAccountAppearance(ClientStore &store, const QString &accountId,
                                       const std::optional<QString> &suggestedThemeId);
// What the settings dialog shows: "device", a theme id or "automatic".
QString readAccountAppearanceChoice(ClientStore &store, const QString &accountId,
                                    const std::optional<QString> &suggestedThemeId);

// These two refuse an account id of 0 or more than 256 units with an
// ArgumentError naming "accountId".
void saveAccountAppearance(ClientStore &store, const QString &accountId, const QString &theme,
                           std::optional<double> backgroundStrength);
void useDeviceAppearanceForAccount(ClientStore &store, const QString &accountId);
// Makes the account automatic; writes only when it had an entry.
void clearAccountAppearance(ClientStore &store, const QString &accountId);

// The stored map of overrides exactly as stored; an empty object when absent
// or unreadable. Entries are not checked.
json::Json readStoredAccountAppearances(ClientStore &store);
void writeStoredAccountAppearances(ClientStore &store, const json::Json &overrides);

} // namespace veltrano
