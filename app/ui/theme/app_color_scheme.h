#pragma once
// The window's colour scheme: a full set of colour roles for light or dark
// mode, generated from a palette's seed colour. Our own generator: the
// seed's hue and chroma give tonal palettes (tonal_palette.h) for the primary,
// secondary and tertiary roles, the error roles and two near-grey neutrals,
// and each role takes a fixed tone of one of them. Every "on" role sits at
// least 60 tones away from the role it is drawn on, which keeps text at a
// contrast of 4.5:1 or more. "garnet_glow" replaces part of the generated
// roles with its own brand colours.

#include "ui/theme/app_palette.h"

#include <QColor>

namespace veltrano {

enum class Brightness { light, dark };

struct ColorScheme {
    Brightness brightness = Brightness::light;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, onSurfaceVariant;
    QColor surfaceDim, surfaceBright;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor outline, outlineVariant;
    QColor inverseSurface, onInverseSurface, inversePrimary;
    QColor surfaceTint, shadow, scrim;

    bool operator==(const ColorScheme &) const = default;
};

// The full scheme of one brightness derived from the seed alone.
ColorScheme seedColorScheme(const QColor &seed, Brightness brightness);

// The palette's scheme: seedColorScheme of its seed, with the fixed brand
// roles of "garnet_glow".
ColorScheme appColorScheme(const AppPalette &palette, Brightness brightness);

} // namespace veltrano
