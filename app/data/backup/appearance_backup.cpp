/*
 * Exports the stored appearance as the backup part and imports a part from a file.
 * normalizeAppearanceBackup checks the shape and rebuilds every value through DeviceAppearance and
 * AccountAppearanceOverride, so only the members their toJson writes survive.
 * importAppearanceBackup uses that result alone, so it writes nothing until the whole part has
 * passed.
 */
#include "data/backup/appearance_backup.h"

#include "data/backup/account_backup_failures.h"
#include "data/settings/appearance_preferences.h"

namespace veltrano {
namespace {

json::Json normalizedDevice(const json::Json &device)
{
    const json::Json &dark = json::memberOrNull(device, "dark");
    const json::Json &compact = json::memberOrNull(device, "compact");
    const json::Json &theme = json::memberOrNull(device, "theme");
    const json::Json &strength = json::memberOrNull(device, "backgroundStrength");
    // A member of the wrong type refuses the whole part; none of them falls back to a default.
    if (!dark.is_boolean() || !compact.is_boolean() || !isAppThemeId(theme) || !strength.is_number())
        throw account_backup::damaged();
    return DeviceAppearance{dark.get<bool>(), compact.get<bool>(), json::asString(theme), strength.get<double>()}
        .normalized()
        .toJson();
}

json::Json normalizedOverride(const json::Json &entry)
{
    const json::Json &mode = json::memberOrNull(entry, "mode");
    // {"mode": "device"} ignores any other members of the entry, so a stray theme is dropped
    // rather than refused.
    if (mode == "device")
        return AccountAppearanceOverride::followDevice().toJson();
    const json::Json &theme = json::memberOrNull(entry, "theme");
    const json::Json &strength = json::memberOrNull(entry, "backgroundStrength");
    // Any mode other than device or custom is damaged; theme and strength are required only for
    // custom.
    if (mode != "custom" || !isAppThemeId(theme) || !strength.is_number())
        throw account_backup::damaged();
    return AccountAppearanceOverride::custom(json::asString(theme), strength.get<double>()).toJson();
}

} // namespace

json::Json exportAppearanceBackup(ClientStore &store)
{
    json::Json part = json::Json::object();
    part["device"] = readDeviceAppearance(store).toJson();
    part["accounts"] = readStoredAccountAppearances(store);
    return part;
}

json::Json normalizeAppearanceBackup(const json::Json &part)
{
    if (!part.is_object())
        throw account_backup::damaged();
    const json::Json &device = json::memberOrNull(part, "device");
    const json::Json &accounts = json::memberOrNull(part, "accounts");
    // The entry count is checked before any entry, so more than 50 overrides fail without being
    // looked at.
    if (!device.is_object() || !accounts.is_object() || accounts.size() > kMaxBackupAppearanceAccounts)
        throw account_backup::damaged();
    json::Json overrides = json::Json::object();
    for (const auto &[accountId, entry] : accounts.items()) {
        // The key length is counted in UTF-16 units after the UTF-8 name is decoded, matching the
        // unit limits used elsewhere.
        const qsizetype units = QString::fromStdString(accountId).size();
        if (units < 1 || units > 256 || !entry.is_object())
            throw account_backup::damaged();
        overrides[accountId] = normalizedOverride(entry);
    }
    json::Json normalized = json::Json::object();
    normalized["device"] = normalizedDevice(device);
    normalized["accounts"] = std::move(overrides);
    return normalized;
}

void importAppearanceBackup(ClientStore &store, const json::Json &part)
{
    const json::Json normalized = normalizeAppearanceBackup(part);
    const json::Json &device = normalized.at("device");
    // Values come from the normalised copy, so at() and get<> meet only the members and types it
    // was built with.
    saveDeviceAppearance(store, DeviceAppearance{device.at("dark").get<bool>(), device.at("compact").get<bool>(),
                                                 json::asString(device.at("theme")),
                                                 device.at("backgroundStrength").get<double>()});
    json::Json overrides = readStoredAccountAppearances(store);
    for (const auto &[accountId, entry] : normalized.at("accounts").items())
        overrides[accountId] = entry;
    writeStoredAccountAppearances(store, overrides);
}

} // namespace veltrano
