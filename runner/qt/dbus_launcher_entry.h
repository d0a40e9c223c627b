#pragma once
// The launcher-entry signal that docks and panels read: "Update" of the
// interface com.canonical.Unity.LauncherEntry on the session bus, carrying
// the application URI of the program's desktop entry
// ("application://veltrano.desktop") and the properties "count" (int64)
// and "count-visible" (false for 0). A signal has no receiver to answer, so
// an update counts as shown once the bus took it; no dock listening is
// indistinguishable from a dock that shows it.

#include "launcher_entry.h"

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrano::runner {

class DBusLauncherEntry : public LauncherEntry {
public:
    static constexpr char kInterface[] = "com.canonical.Unity.LauncherEntry";
    static constexpr char kObjectPath[] = "/com/quendravolix/veltrano/LauncherEntry";

    // desktopEntryId: the desktop entry's file name, "veltrano.desktop".
    DBusLauncherEntry(QDBusConnection bus, QString desktopEntryId);
    // The bus is asked for at the first update and kept: connecting to a
    // bus waits for the daemon, which a start need not do before its window
    // is drawn.
    DBusLauncherEntry(std::function<QDBusConnection()> connectBus, QString desktopEntryId);
    bool showCount(std::int32_t count) override;

private:
    std::function<QDBusConnection()> _connectBus;
    std::optional<QDBusConnection> _bus;
    QString _applicationUri;
};

// The session bus's entry, connected at its first update; without a session
// bus every update fails, as on a desktop without a launcher service.
std::unique_ptr<LauncherEntry> sessionLauncherEntry(const QString &desktopEntryId);

} // namespace veltrano::runner
