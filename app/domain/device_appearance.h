#pragma once
// Appearance values and how stored forms of them are read.
//
// Device appearance, stored as compact JSON text:
//   {"dark": bool, "compact": bool, "theme": theme id, "backgroundStrength": 0.15..1.0}
// Account override, one entry of the per-account map:
//   {"mode": "device"}  or  {"mode": "custom", "theme": id, "backgroundStrength": number}
//
// Stored values come from older versions and other devices' backups, so
// reading is lenient: "dark" and "compact" hold only for the boolean true, an
// unknown theme becomes the default, a missing (or null) strength is 0.55 and
// any strength is clamped. Only a strength that is present but not a number
// makes a stored value unreadable.

#include "core/json.h"
#include "domain/app_theme.h"

#include <QString>

#include <optional>

namespace veltrano {

inline constexpr double kDefaultBackgroundStrength = 0.55;
inline constexpr double kMinBackgroundStrength = 0.15;
inline constexpr double kMaxBackgroundStrength = 1.0;

// Into 0.15..1.0; NaN (which no JSON text holds) gives the default.
double clampBackgroundStrength(double strength);

// The "backgroundStrength" member of `object`: the default when absent or
// null, the number clamped, nothing for any other value.
std::optional<double> backgroundStrengthOf(const json::Json &object);

struct DeviceAppearance {
    bool dark = false;
    bool compact = false;
    QString theme = QString::fromUtf16(kDefaultAppThemeId);
    double backgroundStrength = kDefaultBackgroundStrength;

    // Theme normalised, strength clamped.
    DeviceAppearance normalized() const;
    // Keys in the stored order.
    json::Json toJson() const;
    // The normalised form of a stored value; nullptr or a value that is not
    // an object gives the defaults. Nothing when the strength is unreadable.
    static std::optional<DeviceAppearance> fromStored(const json::Json *value);

    bool operator==(const DeviceAppearance &) const = default;
};

struct AccountAppearanceOverride {
    enum class Mode { device, custom };

    Mode mode = Mode::device;
    // Meaningful only for custom overrides.
    QString theme;
    double backgroundStrength = kDefaultBackgroundStrength;

    static AccountAppearanceOverride followDevice() { return {}; }
    static AccountAppearanceOverride custom(const QString &theme, std::optional<double> backgroundStrength);

    json::Json toJson() const;
    // A stored entry: "mode" "device" follows the device; any other object is
    // custom with its theme normalised. Nothing for a value that is not an
    // object or whose strength is unreadable.
    static std::optional<AccountAppearanceOverride> fromStored(const json::Json &entry);

    bool operator==(const AccountAppearanceOverride &) const = default;
};

} // namespace veltrano
