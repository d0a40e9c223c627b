#pragma once
// The base text style of the reading views. Sizes are logical pixels; the
// line height is a multiple of the font size.

#include "ui/theme/app_assets.h"

#include <QString>

namespace veltrano::ui {

struct MessageTextStyle {
    QString family = QLatin1String(AppAssets::fontFamily);
    double size = 15;
    double lineHeight = 1.5;

    bool operator==(const MessageTextStyle &) const = default;
};

} // namespace veltrano::ui
