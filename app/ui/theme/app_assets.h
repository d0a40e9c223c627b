#pragma once
// The assets built into the library's resources: the Inter font files and
// the font's licence text, both taken from Debian's fonts-inter package at
// build time, and the project's own notification chime (credited on the
// about screen).

#include <QString>

namespace veltrano {

class AppAssets {
public:
    static constexpr char fontFamily[] = "Inter";
    static constexpr char fontLicencePath[] = ":/assets/fonts/Inter-OFL.txt";
    static constexpr char notificationSoundPath[] = ":/assets/sounds/notification-chime.wav";
    static constexpr char privacyNoticePath[] = ":/assets/privacy/privacy-notice.txt";

    AppAssets() = delete;

    // Adds the bundled font files to the application's font database once
    // per process; true when the family is available. Waits for a load that
    // startLoadingFonts() began. UI thread.
    static bool loadFonts();
    // Begins adding them on a worker thread, once per process: reading and
    // registering five font files takes longer than showing the window, and
    // nothing needs them before the first screen is built. UI thread.
    static void startLoadingFonts();
    // The font's licence text, read from the resources; empty when missing.
    static QString fontLicence();
    // The privacy notice the application ships, shown when the build names
    // no privacy page; empty when missing.
    static QString privacyNotice();
};

} // namespace veltrano
