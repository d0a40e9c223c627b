#pragma once
// The window-status handler's view of the Qt main window. The unread count
// goes to the program's launcher entry where the desktop offers one (the
// handler then answers success) and fails otherwise ("taskbar-unavailable";
// the title suffix still changes); new mail asks the window system for
// attention.

#include "launcher_entry.h"
#include "runner/core/window_status_handler.h"

class QWidget;

namespace veltrano::runner {

class QtTaskbar : public TaskbarPort {
public:
    // Both must outlive the taskbar.
    QtTaskbar(QWidget *window, LauncherEntry &launcher) : _window(window), _launcher(launcher) {}
    void setTitle(const std::string &title) override;
    bool clearOverlay() override { return _launcher.showCount(0); }
    bool showCount(std::int32_t count) override { return _launcher.showCount(count); }
    // The launcher shows the number, never a description (showCount above
    // takes every count).
    bool showOverlay(const std::string &) override { return false; }
    bool isMinimised() const override;
    bool isForeground() const override;
    void startFlash() override;
    // Qt cannot withdraw an attention request; it ends when the window is
    // activated.
    void stopFlash() override {}

private:
    QWidget *_window;
    LauncherEntry &_launcher;
};

} // namespace veltrano::runner
