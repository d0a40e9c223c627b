/*
 * Builds the production ShellPorts. The taskbar factory creates and initialises the shell's COM
 * taskbar list and wraps it so that only the overlay call is exposed. The dark title bar port
 * forwards straight to DwmSetWindowAttribute, and the flash port forwards straight to
 * FlashWindowEx.
 */
#include "shell_ports.h"

#include <dwmapi.h>
#include <shobjidl.h>

namespace veltrano::runner {
namespace {

// Older SDK headers lack it; the value is fixed by Windows 10 20H1 and later.
constexpr DWORD kUseImmersiveDarkMode = 20;

class ShellTaskbarList : public TaskbarOverlay {
public:
    explicit ShellTaskbarList(ITaskbarList3 *list) : _list(list) {}
    // Owns the one reference that createShellTaskbarList hands over, and releases it when the
    // wrapper goes.
    ~ShellTaskbarList() override { _list->Release(); }
    HRESULT setOverlayIcon(HWND window, HICON icon, const wchar_t *description) override
    {
        return _list->SetOverlayIcon(window, icon, description);
    }

private:
    ITaskbarList3 *_list;
};

std::unique_ptr<TaskbarOverlay> createShellTaskbarList()
{
    ITaskbarList3 *list = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                reinterpret_cast<void **>(&list))) ||
        !list)
        return nullptr;
    // A list that fails HrInit is released here, because no wrapper has taken ownership of it yet.
    if (FAILED(list->HrInit())) {
        list->Release();
        return nullptr;
    }
    return std::make_unique<ShellTaskbarList>(list);
}

} // namespace

ShellPorts ShellPorts::system()
{
    ShellPorts ports;
    ports.createTaskbarList = createShellTaskbarList;
    ports.setDarkTitleBar = [](HWND window, BOOL dark) {
        return DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof dark);
    };
    ports.flashWindow = [](const FLASHWINFO &flash) {
        // FlashWindowEx takes a non-const pointer, so the const argument is copied first.
        FLASHWINFO copy = flash;
        FlashWindowEx(&copy);
    };
    return ports;
}

} // namespace veltrano::runner
