/*
 * Reads and writes appearance settings. Both fromStored functions rely on backgroundStrengthOf to
 * decide whether a stored value can be read at all. Themes pass through normalizeAppThemeId and
 * flags through isTrue.
 */
#include "domain/device_appearance.h"

#include <algorithm>
#include <cmath>

namespace veltrano {
namespace {

// Example: "dark": 1 or "dark": "true" reads as false.
bool isTrue(const json::Json &value) { return value.is_boolean() && value.get<bool>(); }

} // namespace

double clampBackgroundStrength(double strength)
{
    if (std::isnan(strength))
        return kDefaultBackgroundStrength;
    // Example: 2.0 becomes 1.0, and 0.0 becomes 0.15.
    return std::clamp(strength, kMinBackgroundStrength, kMaxBackgroundStrength);
}

std::optional<double> backgroundStrengthOf(const json::Json &object)
{
    const json::Json &value = json::memberOrNull(object, "backgroundStrength");
    if (value.is_null())
        return kDefaultBackgroundStrength;
    if (!value.is_number())
        return std::nullopt;
    // JSON integers count as numbers too, so a stored 1 reads as 1.0.
    return clampBackgroundStrength(value.get<double>());
}

DeviceAppearance DeviceAppearance::normalized() const
{
    // dark and compact are kept as they are; only the theme and the strength change.
    return {dark, compact, normalizeAppThemeId(theme), clampBackgroundStrength(backgroundStrength)};
}

json::Json DeviceAppearance::toJson() const
{
    json::Json object = json::Json::object();
    object["dark"] = dark;
    object["compact"] = compact;
    object["theme"] = json::fromQString(theme);
    // Values are written as held; call normalized() first when they may be out of range.
    object["backgroundStrength"] = backgroundStrength;
    return object;
}

std::optional<DeviceAppearance> DeviceAppearance::fromStored(const json::Json *value)
{
    if (!value || !value->is_object())
        return DeviceAppearance();
    // The strength is checked first, so one bad strength makes the whole value unreadable even
    // when its other members are fine.
    const std::optional<double> strength = backgroundStrengthOf(*value);
    if (!strength)
        return std::nullopt;
    return DeviceAppearance{isTrue(json::memberOrNull(*value, "dark")), isTrue(json::memberOrNull(*value, "compact")),
                            normalizeAppThemeId(json::memberOrNull(*value, "theme")), *strength};
}

AccountAppearanceOverride AccountAppearanceOverride::custom(const QString &theme, std::optional<double> backgroundStrength)
{
    // An absent strength gives 0.55, and the theme is normalised, so an unknown id is stored as
    // the default.
    return {Mode::custom, normalizeAppThemeId(theme),
            clampBackgroundStrength(backgroundStrength.value_or(kDefaultBackgroundStrength))};
}

json::Json AccountAppearanceOverride::toJson() const
{
    json::Json object = json::Json::object();
    if (mode == Mode::device) {
        object["mode"] = "device";
        return object;
    }
    object["mode"] = "custom";
    object["theme"] = json::fromQString(theme);
    object["backgroundStrength"] = backgroundStrength;
    return object;
}

std::optional<AccountAppearanceOverride> AccountAppearanceOverride::fromStored(const json::Json &entry)
{
    if (!entry.is_object())
        return std::nullopt;
    // Only the exact string "device" follows the device. A missing or non-string "mode" falls
    // through to a custom override.
    if (json::memberOrNull(entry, "mode") == "device")
        return followDevice();
    const std::optional<double> strength = backgroundStrengthOf(entry);
    if (!strength)
        return std::nullopt;
    // A custom entry without a "theme" member gets the default theme.
    return AccountAppearanceOverride{Mode::custom, normalizeAppThemeId(json::memberOrNull(entry, "theme")), *strength};
}

} // namespace veltrano
