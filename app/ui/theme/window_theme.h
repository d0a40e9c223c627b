#pragma once
// What the workspace draws with, rebuilt from the current appearance on
// every redraw: the colour scheme, the page background, the tint laid over a
// palette's background picture, and the few fixed colours of "garnet_glow".

#include "domain/device_appearance.h"
#include "ui/theme/app_color_scheme.h"
#include "ui/theme/app_palette.h"

#include <QColor>
#include <QPalette>

#include <optional>

namespace veltrano {

// Colours of a bar or control whose background and foreground are fixed.
struct FixedColors {
    QColor background;
    QColor foreground;

    bool operator==(const FixedColors &) const = default;
};

struct ChoiceChipColors {
    QColor background, selectedBackground, border, label, selectedLabel;
    int borderWidth = 1;

    bool operator==(const ChoiceChipColors &) const = default;
};

struct SearchBoxColors {
    QColor fill, hint, icon, text;

    bool operator==(const SearchBoxColors &) const = default;
};

struct WindowTheme {
    bool dark = false;
    bool compact = false; // handed to the message list
    AppPalette palette;
    ColorScheme scheme;
    QColor pageBackground;
    // 1 − strength × 0.58 (dark) or × 0.72 (light), within 0.2..0.9.
    double tintOpacity = 0.0;
    // The window body over the background picture: the page background at
    // the tint opacity; fully transparent without a picture.
    QColor bodyFill;
    std::optional<FixedColors> appBar;
    std::optional<ChoiceChipColors> choiceChips;
    std::optional<SearchBoxColors> searchBox;
    // Text fields are dense with an outlined border.
    bool denseOutlinedFields = true;
};

// The tint opacity of a background strength (clamped to 0.15..1.0 first).
double backgroundTintOpacity(double backgroundStrength, bool dark);

WindowTheme windowTheme(const DeviceAppearance &appearance);

// The filter chips' colours: the theme's fixed ones where it has them, else
// from the scheme. The chosen chip is filled with the primary role, as the
// fixed ones fill it with their gold: a container tone lies too close to the
// page and to an unchosen chip to tell the chosen filter at a glance.
// Unchosen chips are the surface with its muted text, outlined so each
// reads as a control on the page.
ChoiceChipColors choiceChipColors(const WindowTheme &theme);

// The scheme as a widget palette: window and base from the page background
// and surfaces, text from the "on" roles, highlight from the primary role.
QPalette widgetPalette(const WindowTheme &theme);

} // namespace veltrano
