#pragma once
// The Linux host's window: a main window with the product's title and size
// whose central widget is the container the application installs into, the
// host services handed to the application, and the window-status channel
// (unread count in the title, attention on new mail) wired to the window.
// The program and the demo launcher both host the application through it.

#include "qt_host_services.h"
#include "qt_taskbar.h"
#include "runner/core/window_status_handler.h"

#include <QMainWindow>

#include <string>
#include <vector>

namespace veltrano::runner {

class HostWindow {
public:
    explicit HostWindow(std::vector<std::string> arguments);
    HostWindow(const HostWindow &) = delete;
    HostWindow &operator=(const HostWindow &) = delete;

    QMainWindow &window() { return _window; }
    QtHostServices &host() { return _host; }

private:
    QMainWindow _window;
    QtHostServices _host;
    QtTaskbar _taskbar;
    WindowStatusHandler _windowStatus;
};

} // namespace veltrano::runner
