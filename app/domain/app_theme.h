#pragma once
// The twelve colour themes of the application: their ids (stored in
// appearance settings and backups) and display names. The colours belong to
// the workspace's palettes.

#include "core/json.h"

#include <QString>
#include <QStringList>
#include <QStringView>

namespace veltrano {

inline constexpr char16_t kDefaultAppThemeId[] = u"veltrano";

// Every theme id, in the order the settings dialog lists them.
const QStringList &appThemeIds();

bool isAppThemeId(QStringView id);
// True only for a JSON string equal to one of the ids.
bool isAppThemeId(const json::Json &value);

// The id itself when it is one of the twelve (case-sensitive), else the
// default "veltrano". Any JSON value is accepted: a number or null gives the
// default.
QString normalizeAppThemeId(QStringView id);
QString normalizeAppThemeId(const json::Json &value);

// The display name of the normalised id ("Classic Mint" for anything
// unknown).
QString appPaletteName(QStringView id);
QString appPaletteName(const json::Json &value);

} // namespace veltrano
