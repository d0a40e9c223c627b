#pragma once
// The window theme applied to the whole application at once: every window,
// dialog, message box, menu and tool tip takes its colours from one
// application palette and its text from the bundled font, so a screen opened
// over the main window looks like it in light and in dark mode. Screens set
// no colours of their own except the few a Part fixes (navigation, banners),
// and those are taken from the same theme.

#include "ui/theme/window_theme.h"

namespace veltrano {

// Makes the bundled font the application's font (when it loaded).
void applyApplicationFont();

// The theme's palette for every widget, drawn by a style that honours the
// palette on every platform. Applies only what changed: the workspace calls
// this on every redraw.
void applyApplicationTheme(const WindowTheme &theme);

// The theme applied last (the default light theme before the first): for
// the few colours a screen needs beyond the palette's roles, such as the
// error colour and the containers.
const WindowTheme &applicationTheme();

} // namespace veltrano
