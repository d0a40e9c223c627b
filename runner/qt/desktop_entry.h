#pragma once
// The program's desktop entry, veltrano.desktop, which
// scripts/install-desktop-entry installs for the user as the handler of
// veltrano: links. Its name ties the window (the desktop file name Qt gives
// the window system) and the launcher entry's application URI to it.

#include <QString>

namespace veltrano::runner {

constexpr char kDesktopEntryName[] = "veltrano";

inline QString desktopEntryId() { return QLatin1String(kDesktopEntryName) + QLatin1String(".desktop"); }

} // namespace veltrano::runner
