/*
 * Tests the colour schemes built from each app palette in light and dark. It checks that text
 * roles are readable on their backgrounds and that generated schemes keep the seed's hue and order
 * their surfaces by luminance. It also checks that only the seed shapes a generated scheme, that
 * garnet_glow swaps fixed brand colours into some roles while the rest stay seed-generated, and
 * that tonal palette tones land on the requested lightness. Role tables hold pointers to
 * ColorScheme members, so one loop can check any number of roles.
 */
#include "support/qt_printers.h"
#include "ui/theme/app_color_scheme.h"
#include "ui/theme/tonal_palette.h"

#include <gtest/gtest.h>

#include <cmath>

namespace veltrano {
namespace {

// Distance between two hues on the colour circle, so wrap-around counts short: 350 and 10 give d =
// 340, then min(340, 360 - 340) = 20.
double hueDistance(double a, double b)
{
    const double d = std::fabs(a - b);
    return std::min(d, 360.0 - d);
}

const char *nameOf(Brightness b) { return b == Brightness::light ? "light" : "dark"; }

// A foreground/background role pair, read from a scheme as s.*foreground and s.*background.
struct Pair {
    const char *name;
    QColor ColorScheme::*foreground;
    QColor ColorScheme::*background;
};

// Text roles and what they are drawn on.
const Pair kTextPairs[] = {
    {"onPrimary", &ColorScheme::onPrimary, &ColorScheme::primary},
    {"onPrimaryContainer", &ColorScheme::onPrimaryContainer, &ColorScheme::primaryContainer},
    {"onSecondary", &ColorScheme::onSecondary, &ColorScheme::secondary},
    {"onSecondaryContainer", &ColorScheme::onSecondaryContainer, &ColorScheme::secondaryContainer},
    {"onTertiary", &ColorScheme::onTertiary, &ColorScheme::tertiary},
    {"onTertiaryContainer", &ColorScheme::onTertiaryContainer, &ColorScheme::tertiaryContainer},
    {"onSurface", &ColorScheme::onSurface, &ColorScheme::surface},
    {"onSurface on highest", &ColorScheme::onSurface, &ColorScheme::surfaceContainerHighest},
};
// These pairs are held to the same 4.5 threshold as kTextPairs, in the same loop, for every
// palette and mode.
const Pair kGeneratedOnlyPairs[] = {
    {"onError", &ColorScheme::onError, &ColorScheme::error},
    {"onErrorContainer", &ColorScheme::onErrorContainer, &ColorScheme::errorContainer},
    {"onSurfaceVariant", &ColorScheme::onSurfaceVariant, &ColorScheme::surface},
    {"onInverseSurface", &ColorScheme::onInverseSurface, &ColorScheme::inverseSurface},
};

// Runs every palette in both brightnesses; SCOPED_TRACE tags each failure with the palette id and
// mode, and the streamed pair name tells which role failed.
TEST(AppColorScheme, EveryPaletteKeepsTextReadable)
{
    for (const AppPalette &palette : appPalettes()) {
        for (const Brightness b : {Brightness::light, Brightness::dark}) {
            SCOPED_TRACE(palette.id.toStdString() + " " + nameOf(b));
            const ColorScheme s = appColorScheme(palette, b);
            for (const Pair &pair : kTextPairs)
                EXPECT_GE(contrastRatio(s.*pair.foreground, s.*pair.background), 4.5) << pair.name;
            for (const Pair &pair : kGeneratedOnlyPairs)
                EXPECT_GE(contrastRatio(s.*pair.foreground, s.*pair.background), 4.5) << pair.name;
        }
    }
}

TEST(AppColorScheme, GeneratedSchemeFollowsSeedAndBrightness)
{
    for (const AppPalette &palette : appPalettes()) {
        // garnet_glow is left out because its fixed brand roles are checked value by value in
        // GarnetGlowUsesItsBrandRoles.
        if (palette.id == "garnet_glow")
            continue;
        SCOPED_TRACE(palette.id.toStdString());
        const ColorScheme light = appColorScheme(palette, Brightness::light);
        const ColorScheme dark = appColorScheme(palette, Brightness::dark);
        EXPECT_EQ(light.brightness, Brightness::light);
        EXPECT_EQ(dark.brightness, Brightness::dark);
        // The primary keeps the seed's hue and is clearly coloured.
        const Lch seed = lchOf(palette.seed);
        // The hue must stay within 6 degrees of the seed's, measured around the circle so hues
        // near 0 and 360 compare correctly.
        EXPECT_LT(hueDistance(lchOf(light.primary).hue, seed.hue), 6.0);
        EXPECT_LT(hueDistance(lchOf(dark.primary).hue, seed.hue), 6.0);
        EXPECT_GT(lchOf(light.primary).chroma, 20.0);
        // Light surfaces are light, dark ones dark; surface containers step
        // away from the page in order.
        EXPECT_GT(relativeLuminance(light.surface), 0.8);
        EXPECT_LT(relativeLuminance(dark.surface), 0.02);
        // Listed from lowest to highest, so each element is compared with the one before it: in
        // light mode luminance must strictly fall, in dark mode strictly rise.
        const QColor ColorScheme::*containers[] = {
            &ColorScheme::surfaceContainerLowest, &ColorScheme::surfaceContainerLow, &ColorScheme::surfaceContainer,
            &ColorScheme::surfaceContainerHigh, &ColorScheme::surfaceContainerHighest};
        for (size_t i = 1; i < std::size(containers); ++i) {
            EXPECT_LT(relativeLuminance(light.*containers[i]), relativeLuminance(light.*containers[i - 1]));
            EXPECT_GT(relativeLuminance(dark.*containers[i]), relativeLuminance(dark.*containers[i - 1]));
        }
        EXPECT_EQ(light.surfaceTint, light.primary);
        // The light scheme's inversePrimary is exactly the dark scheme's primary.
        EXPECT_EQ(light.inversePrimary, dark.primary);
    }
}

TEST(AppColorScheme, OnlyTheSeedShapesAGeneratedScheme)
{
    // Taken by value, so the edits below leave the shared table entry untouched; navigation,
    // accent and lightBackground get extreme colours that must not reach the scheme.
    AppPalette changed = appPalette(QStringLiteral("ocean"));
    changed.navigation = QColor(Qt::red);
    changed.accent = QColor(Qt::green);
    changed.lightBackground = QColor(Qt::black);
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        EXPECT_EQ(appColorScheme(changed, b), seedColorScheme(changed.seed, b));
        EXPECT_EQ(appColorScheme(changed, b), appColorScheme(appPalette(QStringLiteral("ocean")), b));
    }
    // A grey seed still yields a coloured primary and readable text.
    const ColorScheme grey = seedColorScheme(QColor(0x80, 0x80, 0x80), Brightness::light);
    // A grey seed has no hue to keep, yet the generated primary must still have chroma above 20.
    EXPECT_GT(lchOf(grey.primary).chroma, 20.0);
    EXPECT_GE(contrastRatio(grey.onPrimary, grey.primary), 4.5);
}

TEST(AppColorScheme, GarnetGlowUsesItsBrandRoles)
{
    const AppPalette &garnet = appPalette(QStringLiteral("garnet_glow"));
    // Expected colours per role as full ARGB values, compared through rgba() so alpha must match
    // too.
    const struct {
        QColor ColorScheme::*role;
        QRgb light;
        QRgb dark;
    } roles[] = {
        {&ColorScheme::primary, 0xFF782F40, 0xFFCEB888},
        {&ColorScheme::onPrimary, 0xFFFFFFFF, 0xFF3B1720},
        {&ColorScheme::secondaryContainer, 0xFFEEE5CF, 0xFF782F40},
        {&ColorScheme::onTertiaryContainer, 0xFF3B1720, 0xFFFFFFFF},
        {&ColorScheme::inversePrimary, 0xFFCEB888, 0xFF782F40},
        {&ColorScheme::surface, 0xFFFFFFFF, 0xFF512433},
        {&ColorScheme::onSurface, 0xFF241B1E, 0xFFFFF8FA},
        {&ColorScheme::surfaceDim, 0xFFDEDEDE, 0xFF321019},
        {&ColorScheme::surfaceContainerLowest, 0xFFFFFFFF, 0xFF2D0D16},
        {&ColorScheme::surfaceContainerHighest, 0xFFE3E3E3, 0xFF704052},
        {&ColorScheme::outline, 0xFF74666A, 0xFFCEB888},
        {&ColorScheme::outlineVariant, 0xFFD6C9CC, 0xFF8F7E57},
    };
    const ColorScheme light = appColorScheme(garnet, Brightness::light);
    const ColorScheme dark = appColorScheme(garnet, Brightness::dark);
    for (const auto &r : roles) {
        EXPECT_EQ((light.*r.role).rgba(), r.light);
        EXPECT_EQ((dark.*r.role).rgba(), r.dark);
    }
    // Roles without a brand colour stay generated from the seed.
    const ColorScheme generated = seedColorScheme(garnet.seed, Brightness::dark);
    // These roles have no entry in the table above and must equal the seed-generated dark scheme.
    EXPECT_EQ(dark.error, generated.error);
    EXPECT_EQ(dark.onSurfaceVariant, generated.onSurfaceVariant);
    EXPECT_EQ(dark.inverseSurface, generated.inverseSurface);
    // Gold primary controls on dark garnet surfaces.
    EXPECT_GT(relativeLuminance(dark.primary), relativeLuminance(dark.surface) * 4);
}

TEST(TonalPalette, TonesKeepLightnessAndStayInGamut)
{
    const TonalPalette vivid(250.0, 150.0); // far outside sRGB at most tones
    for (const double tone : {0.0, 10.0, 40.0, 80.0, 99.0, 100.0}) {
        const Lch lch = lchOf(vivid.tone(tone));
        // Each tone must come out within 0.6 of the requested lightness, even though the colour
        // has to be pulled back into gamut.
        EXPECT_NEAR(lch.lightness, tone, 0.6) << tone;
    }
    // Tones outside 0 to 100 clamp: -5 gives opaque black and 120 gives opaque white.
    EXPECT_EQ(vivid.tone(-5).rgba(), 0xFF000000u);
    EXPECT_EQ(vivid.tone(120).rgba(), 0xFFFFFFFFu);
    // Black on white gives the top contrast ratio of 21 exactly.
    EXPECT_DOUBLE_EQ(contrastRatio(Qt::black, Qt::white), 21.0);
}

} // namespace
} // namespace veltrano
