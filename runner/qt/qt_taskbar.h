#pragma once
// The window-status handler's view of the Qt main window. This host has no
// taskbar overlay badge, so badge updates report failure (the title suffix
// still changes); new mail asks the window system for attention.

#include "runner/core/window_status_handler.h"

class QWidget;

namespace veltrano::runner {

class QtTaskbar : public TaskbarPort {
public:
    explicit QtTaskbar(QWidget *window) : _window(window) {}
    void setTitle(const std::string &title) override;
    bool clearOverlay() override { return false; }
    bool showOverlay(const std::string &) override { return false; }
    bool isMinimised() const override;
    bool isForeground() const override;
    void startFlash() override;
    // Qt cannot withdraw an attention request; it ends when the window is
    // activated.
    void stopFlash() override {}

private:
    QWidget *_window;
};

} // namespace veltrano::runner
