/*
 * Turns a seed colour into a complete light or dark ColorScheme. The seed's hue and chroma set up
 * six tonal palettes, and each accent family takes four fixed tones through setAccentRoles. The
 * surface, outline and inverse roles take tones from the two neutral palettes. appColorScheme then
 * overwrites most roles for the garnet_glow palette with fixed colours.
 */
#include "ui/theme/app_color_scheme.h"

#include "ui/theme/tonal_palette.h"

#include <algorithm>
#include <cmath>

namespace veltrano {
namespace {

// Tones of a role in light and in dark mode.
struct Tones {
    double light;
    double dark;
};

// Accent roles: the role, its text, its container and the container's text.
constexpr Tones kAccent{40, 80}, kOnAccent{100, 20}, kContainer{90, 30}, kOnContainer{10, 90};

// Chooses the light or dark member; every tone choice in this file goes through it.
double pick(Tones tones, Brightness brightness) { return brightness == Brightness::light ? tones.light : tones.dark; }

// Fills a role, its text, its container and the container's text from one
// tonal palette.
void setAccentRoles(const TonalPalette &palette, Brightness b, QColor &role, QColor &onRole, QColor &container,
                    QColor &onContainer)
{
    role = palette.tone(pick(kAccent, b));
    onRole = palette.tone(pick(kOnAccent, b));
    container = palette.tone(pick(kContainer, b));
    onContainer = palette.tone(pick(kOnContainer, b));
}

// Wraps any hue into [0, 360). For example, 400 gives 40, and -30 gives -30 + 360 = 330. The inner
// fmod first brings the value within (-360, 360), so adding 360 once always makes it non-negative.
double normalizedHue(double hue) { return std::fmod(std::fmod(hue, 360.0) + 360.0, 360.0); }

// Each role takes its first value in light mode and its second in dark mode. The error roles,
// onSurfaceVariant, inverseSurface, onInverseSurface, shadow and scrim stay as generated, and
// surfaceTint still equals primary in both modes.
void applyGarnet(ColorScheme &s)
{
    const bool light = s.brightness == Brightness::light;
    const auto c = [light](QRgb lightValue, QRgb darkValue) {
        return QColor::fromRgba(light ? lightValue : darkValue);
    };
    s.primary = c(0xFF782F40, 0xFFCEB888);
    s.onPrimary = c(0xFFFFFFFF, 0xFF3B1720);
    s.primaryContainer = c(0xFFCEB888, 0xFFCEB888);
    s.onPrimaryContainer = c(0xFF3B1720, 0xFF3B1720);
    s.secondary = c(0xFF715B28, 0xFFE0CC9F);
    s.onSecondary = c(0xFFFFFFFF, 0xFF321F00);
    s.secondaryContainer = c(0xFFEEE5CF, 0xFF782F40);
    s.onSecondaryContainer = c(0xFF3B1720, 0xFFFFFFFF);
    s.tertiary = c(0xFF541D2A, 0xFFCEB888);
    s.onTertiary = c(0xFFFFFFFF, 0xFF321F00);
    s.tertiaryContainer = c(0xFFF2F0ED, 0xFF643043);
    s.onTertiaryContainer = c(0xFF3B1720, 0xFFFFFFFF);
    s.surfaceTint = c(0xFF782F40, 0xFFCEB888);
    s.inversePrimary = c(0xFFCEB888, 0xFF782F40);
    s.surface = c(0xFFFFFFFF, 0xFF512433);
    s.onSurface = c(0xFF241B1E, 0xFFFFF8FA);
    s.surfaceDim = c(0xFFDEDEDE, 0xFF321019);
    s.surfaceBright = c(0xFFFFFFFF, 0xFF704052);
    s.surfaceContainerLowest = c(0xFFFFFFFF, 0xFF2D0D16);
    s.surfaceContainerLow = c(0xFFFAFAFA, 0xFF421923);
    s.surfaceContainer = c(0xFFF3F3F3, 0xFF512433);
    s.surfaceContainerHigh = c(0xFFEBEBEB, 0xFF603143);
    s.surfaceContainerHighest = c(0xFFE3E3E3, 0xFF704052);
    s.outline = c(0xFF74666A, 0xFFCEB888);
    s.outlineVariant = c(0xFFD6C9CC, 0xFF8F7E57);
}

} // namespace

ColorScheme seedColorScheme(const QColor &seed, Brightness b)
{
    const Lch lch = lchOf(seed);
    // A dull seed still gives a recognisable primary; the other palettes are
    // quieter so the primary leads.
    const TonalPalette primary(lch.hue, std::max(lch.chroma, 36.0));
    const TonalPalette secondary(lch.hue, 16.0);
    // The tertiary hue is turned 60 degrees: a seed hue of 330 gives 390, wrapped to 30.
    const TonalPalette tertiary(normalizedHue(lch.hue + 60.0), 24.0);
    // The error palette ignores the seed entirely.
    const TonalPalette error(35.0, 65.0);
    const TonalPalette neutral(lch.hue, 4.0);
    const TonalPalette neutralVariant(lch.hue, 8.0);
    const auto n = [&](double lightTone, double darkTone) { return neutral.tone(pick({lightTone, darkTone}, b)); };
    const auto nv = [&](double lightTone, double darkTone) {
        return neutralVariant.tone(pick({lightTone, darkTone}, b));
    };

    ColorScheme s;
    s.brightness = b;
    setAccentRoles(primary, b, s.primary, s.onPrimary, s.primaryContainer, s.onPrimaryContainer);
    setAccentRoles(secondary, b, s.secondary, s.onSecondary, s.secondaryContainer, s.onSecondaryContainer);
    setAccentRoles(tertiary, b, s.tertiary, s.onTertiary, s.tertiaryContainer, s.onTertiaryContainer);
    setAccentRoles(error, b, s.error, s.onError, s.errorContainer, s.onErrorContainer);

    s.surface = n(98, 6);
    s.onSurface = n(10, 90);
    s.onSurfaceVariant = nv(30, 80);
    s.surfaceDim = n(87, 6);
    s.surfaceBright = n(98, 24);
    s.surfaceContainerLowest = n(100, 4);
    s.surfaceContainerLow = n(96, 10);
    s.surfaceContainer = n(94, 12);
    s.surfaceContainerHigh = n(92, 17);
    s.surfaceContainerHighest = n(90, 22);
    s.outline = nv(50, 60);
    s.outlineVariant = nv(80, 30);
    s.inverseSurface = n(20, 90);
    s.onInverseSurface = n(95, 20);
    // inversePrimary takes the other mode's accent tone: 80 in light mode and 40 in dark.
    s.inversePrimary = primary.tone(pick({80, 40}, b));
    // Assigned after setAccentRoles, so it copies the primary already computed.
    s.surfaceTint = s.primary;
    s.shadow = QColor::fromRgba(0xFF000000);
    s.scrim = QColor::fromRgba(0xFF000000);
    return s;
}

ColorScheme appColorScheme(const AppPalette &palette, Brightness brightness)
{
    ColorScheme scheme = seedColorScheme(palette.seed, brightness);
    if (palette.id == u"garnet_glow")
        applyGarnet(scheme);
    return scheme;
}

} // namespace veltrano
