#pragma once
// The shell calls that the runner makes but cannot observe through Win32
// itself (and that wine only stubs): the taskbar overlay, the dark title bar
// attribute and the flash. Production uses the system; tests record.

#include <windows.h>

#include <functional>
#include <memory>

namespace veltrano::runner {

// The shell's taskbar list, reduced to the overlay badge.
class TaskbarOverlay {
public:
    virtual ~TaskbarOverlay() = default;
    // Null icon and empty description clear the overlay.
    virtual HRESULT setOverlayIcon(HWND window, HICON icon, const wchar_t *description) = 0;
};

struct ShellPorts {
    // The taskbar list (created in-process and initialised), or null when the
    // shell has none.
    std::function<std::unique_ptr<TaskbarOverlay>()> createTaskbarList;
    // DWMWA_USE_IMMERSIVE_DARK_MODE.
    std::function<HRESULT(HWND window, BOOL dark)> setDarkTitleBar;
    std::function<void(const FLASHWINFO &flash)> flashWindow;

    static ShellPorts system();
};

} // namespace veltrano::runner
