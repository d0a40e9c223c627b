/*
 * Builds a WindowTheme from a DeviceAppearance and turns it into widget colours. windowTheme picks
 * the palette and a light or dark scheme, then sets the page background and the tint over a
 * background picture. For "garnet_glow" it also adds fixed app-bar colours, plus fixed chip and
 * search-box colours in dark mode. choiceChipColors and widgetPalette only read a built theme and
 * fall back to scheme roles where the theme holds no fixed colours.
 */
#include "ui/theme/window_theme.h"

#include <algorithm>

namespace veltrano {
namespace {

// Opaque ARGB value used as the "garnet_glow" app bar background.
constexpr QRgb kGarnet = 0xFF782F40;

QColor argb(QRgb value) { return QColor::fromRgba(value); }

} // namespace

double backgroundTintOpacity(double backgroundStrength, bool dark)
{
    const double strength = clampBackgroundStrength(backgroundStrength);
    // Example: strength 0.5 in dark mode gives 1 − 0.29 = 0.71, and strength 1.0 in light mode
    // gives 0.28. Strength 0.15 in dark mode gives 0.913, which is held at 0.9.
    return std::clamp(1.0 - strength * (dark ? 0.58 : 0.72), 0.2, 0.9);
}

WindowTheme windowTheme(const DeviceAppearance &appearance)
{
    WindowTheme theme;
    theme.dark = appearance.dark;
    theme.compact = appearance.compact;
    theme.palette = appPalette(appearance.theme);
    theme.scheme = appColorScheme(theme.palette, theme.dark ? Brightness::dark : Brightness::light);
    theme.pageBackground = theme.dark ? theme.palette.darkBackground : theme.palette.lightBackground;
    theme.tintOpacity = backgroundTintOpacity(appearance.backgroundStrength, theme.dark);
    // Only a palette with a background picture gets a tinted body colour; otherwise the body is
    // fully transparent.
    if (theme.palette.backgroundImage) {
        theme.bodyFill = theme.pageBackground;
        theme.bodyFill.setAlphaF(float(theme.tintOpacity));
    } else {
        theme.bodyFill = QColor(Qt::transparent);
    }

    // Only this palette id fills the optionals. Every other palette leaves appBar, choiceChips and
    // searchBox empty.
    if (theme.palette.id == u"garnet_glow") {
        theme.appBar = FixedColors{argb(kGarnet), argb(0xFFFFFFFF)};
        // Chips and search box are fixed in dark mode only; in light mode those optionals stay
        // empty.
        if (theme.dark) {
            theme.choiceChips = ChoiceChipColors{
                .background = argb(0xFF512433),
                .selectedBackground = argb(0xFFCEB888),
                .border = argb(0xFFCEB888),
                .label = argb(0xFFFFFFFF),
                .selectedLabel = argb(0xFF3B1720),
            };
            theme.searchBox = SearchBoxColors{
                .fill = argb(0xFFEEE5CF),
                .hint = argb(0xFF6A5A4B),
                .icon = argb(0xFF3B1720),
                .text = argb(0xFF241218),
            };
        }
    }
    return theme;
}

ChoiceChipColors choiceChipColors(const WindowTheme &theme)
{
    // A fixed set is returned as it stands; no role is mixed in from the scheme.
    if (theme.choiceChips)
        return *theme.choiceChips;
    const ColorScheme &s = theme.scheme;
    return ChoiceChipColors{
        .background = s.surface,
        .selectedBackground = s.primary,
        .border = s.outline,
        .label = s.onSurfaceVariant,
        .selectedLabel = s.onPrimary,
    };
}

QPalette widgetPalette(const WindowTheme &theme)
{
    const ColorScheme &s = theme.scheme;
    QPalette palette;
    // Active and Inactive get identical colours, so a window that loses focus keeps its look.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, theme.pageBackground);
        palette.setColor(group, QPalette::WindowText, s.onSurface);
        palette.setColor(group, QPalette::Base, s.surfaceContainerLowest);
        palette.setColor(group, QPalette::AlternateBase, s.surfaceContainerLow);
        palette.setColor(group, QPalette::Text, s.onSurface);
        palette.setColor(group, QPalette::PlaceholderText, s.onSurfaceVariant);
        palette.setColor(group, QPalette::Button, s.surfaceContainer);
        palette.setColor(group, QPalette::ButtonText, s.onSurface);
        palette.setColor(group, QPalette::Highlight, s.primary);
        palette.setColor(group, QPalette::HighlightedText, s.onPrimary);
        palette.setColor(group, QPalette::Link, s.primary);
        palette.setColor(group, QPalette::ToolTipBase, s.inverseSurface);
        palette.setColor(group, QPalette::ToolTipText, s.onInverseSurface);
        palette.setColor(group, QPalette::Mid, s.outlineVariant);
        // Dark carries the outline role, and WindowStyle draws check-box and radio edges from it.
        palette.setColor(group, QPalette::Dark, s.outline);
        palette.setColor(group, QPalette::Shadow, s.shadow);
        palette.setColor(group, QPalette::BrightText, s.error);
    }
    // The Disabled group sets only the roles listed here, with text roles at 38 % of onSurface.
    // Any other disabled role keeps what a default QPalette holds.
    QColor disabledText = s.onSurface;
    disabledText.setAlphaF(0.38f);
    palette.setColor(QPalette::Disabled, QPalette::Window, theme.pageBackground);
    palette.setColor(QPalette::Disabled, QPalette::Base, s.surfaceContainerLowest);
    palette.setColor(QPalette::Disabled, QPalette::Button, s.surfaceContainer);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    return palette;
}

} // namespace veltrano
