#pragma once
// The window-status handler's view of a Win32 window and its taskbar button.

#include "runner/core/window_status_handler.h"
#include "shell_ports.h"

namespace veltrano::runner {

class Win32Taskbar : public TaskbarPort {
public:
    // list and icon may be null (no shell taskbar, no badge icon); both must
    // outlive this object.
    Win32Taskbar(HWND window, TaskbarOverlay *list, HICON icon, std::function<void(const FLASHWINFO &)> flash)
        : _window(window), _list(list), _icon(icon), _flash(std::move(flash))
    {
    }

    void setTitle(const std::string &title) override;
    bool clearOverlay() override;
    bool showOverlay(const std::string &description) override;
    bool isMinimised() const override;
    bool isForeground() const override;
    void startFlash() override;
    void stopFlash() override;

private:
    void flash(DWORD flags);

    HWND _window;
    TaskbarOverlay *_list;
    HICON _icon;
    std::function<void(const FLASHWINFO &)> _flash;
};

} // namespace veltrano::runner
