#pragma once
// The twelve colour palettes: the colours of the navigation (sidebar and
// account picker), the accent, the page backgrounds and the seed from which
// the window's colour scheme is generated. Ids and display names come from
// domain/app_theme.h; the settings dialog lists palettes in table order.

#include "core/json.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace veltrano {

struct AppPalette {
    QString id;
    QString name;
    QString description; // one line under the palette choice
    QColor seed;
    QColor navigation;
    QColor navigationSelected;
    QColor navigationDivider;
    QColor navigationText;
    QColor navigationMutedText;
    QColor accent;
    QColor onAccent;
    QColor lightBackground;
    QColor darkBackground;
    std::optional<QColor> selectedText; // none: navigationText
    std::optional<QString> backgroundImage; // asset path of a picture behind the window

    // Text of the selected navigation row.
    QColor selectedNavigationText() const { return selectedText.value_or(navigationText); }

    bool operator==(const AppPalette &) const = default;
};

// The palette of the normalised id: any unknown id, a JSON value that is not
// one of the ids' strings, or null gives "veltrano" (Classic Mint).
const AppPalette &appPalette(QStringView themeId);
const AppPalette &appPalette(const json::Json &themeId);

// All twelve, in table order.
const QList<AppPalette> &appPalettes();

} // namespace veltrano
