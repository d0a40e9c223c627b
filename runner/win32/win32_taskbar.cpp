#include "win32_taskbar.h"

#include "wide_text.h"

namespace veltrano::runner {

void Win32Taskbar::setTitle(const std::string &title) { SetWindowTextW(_window, widen(title).c_str()); }

bool Win32Taskbar::clearOverlay() { return _list && SUCCEEDED(_list->setOverlayIcon(_window, nullptr, L"")); }

bool Win32Taskbar::showOverlay(const std::string &description)
{
    return _list && _icon && SUCCEEDED(_list->setOverlayIcon(_window, _icon, widen(description).c_str()));
}

bool Win32Taskbar::isMinimised() const { return IsIconic(_window); }

bool Win32Taskbar::isForeground() const { return GetForegroundWindow() == _window; }

// Count 0 and time-out 0: until stopped or, with FLASHW_TIMERNOFG, until the
// window comes to the foreground, at the system's cursor blink rate.
void Win32Taskbar::startFlash() { flash(FLASHW_ALL | FLASHW_TIMERNOFG); }

void Win32Taskbar::stopFlash() { flash(FLASHW_STOP); }

void Win32Taskbar::flash(DWORD flags)
{
    if (_flash)
        _flash(FLASHWINFO{sizeof(FLASHWINFO), _window, flags, 0, 0});
}

} // namespace veltrano::runner
