#pragma once
// The Linux host's window: a main window with the product's title and size
// whose central widget is the container the application installs into, the
// host services handed to the application (the desktop's URL opener among
// them), and the window-status channel (unread count in the title and on
// the launcher entry, attention on new mail) wired to the window. The
// program and the demo launcher both host the application through it.

#include "desktop_url_opener.h"
#include "launcher_entry.h"
#include "qt_host_services.h"
#include "qt_taskbar.h"
#include "runner/core/window_status_handler.h"

#include <QMainWindow>

#include <memory>
#include <string>
#include <vector>

namespace veltrano::runner {

class HostWindow {
public:
    // Without a launcher entry: the session bus's, when there is one.
    explicit HostWindow(std::vector<std::string> arguments, std::unique_ptr<LauncherEntry> launcher = {});
    // The application's widgets go first, while the services they were
    // handed still exist.
    ~HostWindow();
    HostWindow(const HostWindow &) = delete;
    HostWindow &operator=(const HostWindow &) = delete;

    QMainWindow &window() { return _window; }
    QtHostServices &host() { return _host; }
    // Shows the window restored if it is minimised, raised and active (as far
    // as the window manager lets a program take the focus).
    void bringToFront();

private:
    QMainWindow _window;
    QtHostServices _host;
    DesktopUrlOpener _urlOpener;
    std::unique_ptr<LauncherEntry> _launcher;
    QtTaskbar _taskbar;
    WindowStatusHandler _windowStatus;
};

} // namespace veltrano::runner
