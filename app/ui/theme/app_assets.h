#pragma once
// The assets built into the library's resources: the Inter font files and
// the font's licence text, both taken from Debian's fonts-inter package at
// build time.

#include <QString>

namespace veltrano {

class AppAssets {
public:
    static constexpr char fontFamily[] = "Inter";
    static constexpr char fontLicencePath[] = ":/assets/fonts/Inter-OFL.txt";

    AppAssets() = delete;

    // Adds the bundled font files to the application's font database once
    // per process; true when the family is available.
    static bool loadFonts();
    // The font's licence text, read from the resources; empty when missing.
    static QString fontLicence();
};

} // namespace veltrano
