/*
 * Wraps a Win32 top-level window for subclasses. create registers the shared class and scales the
 * logical geometry by the monitor's DPI. It also passes this object as the creation parameter,
 * which windowProcedure stores in GWLP_USERDATA so that later messages reach handleMessage. The
 * window keeps its one content child filling the client area and follows DPI and theme changes. A
 * process-wide object count decides when the class is unregistered.
 */
#include "win32_window.h"

#include <shellscalingapi.h>

namespace veltrano::runner {
namespace {

constexpr int kApplicationIcon = 101;

// Objects alive and whether the class is registered; the class lives from
// the first creation until the last object is gone. One UI thread only.
int activeWindowObjects = 0;
bool classRegistered = false;

void registerWindowClass()
{
    if (classRegistered)
        return;
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = Win32Window::windowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(kApplicationIcon));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = Win32Window::kClassName;
    classRegistered = RegisterClassW(&windowClass) != 0;
}

// Scales a logical coordinate, cutting toward zero.
int scaled(int value, UINT dpi) { return int(std::int64_t(value) * dpi / USER_DEFAULT_SCREEN_DPI); }

} // namespace

Win32Window::Win32Window(DarkTitleBarSetter setDarkTitleBar) : _setDarkTitleBar(std::move(setDarkTitleBar))
{
    ++activeWindowObjects;
}

Win32Window::~Win32Window()
{
    // Decremented before destroy so that the last object's destroy sees zero and unregisters the
    // class; with two objects, the first destructor leaves the class in place.
    --activeWindowObjects;
    destroy();
}

bool Win32Window::create(const std::wstring &title, Point origin, Size size)
{
    // Any earlier window is torn down first, so a second create replaces the window rather than
    // keeping both.
    destroy();
    registerWindowClass();
    // The monitor is chosen from the unscaled origin. At 144 DPI an origin of 100 becomes 150 and
    // a width of 800 becomes 1200, and -1 becomes -1 because the division truncates.
    const UINT dpi = dpiForMonitor(MonitorFromPoint(POINT{origin.x, origin.y}, MONITOR_DEFAULTTONEAREST));
    HWND window = CreateWindowExW(0, kClassName, title.c_str(), WS_OVERLAPPEDWINDOW, scaled(origin.x, dpi),
                                  scaled(origin.y, dpi), scaled(size.width, dpi), scaled(size.height, dpi), nullptr,
                                  nullptr, GetModuleHandleW(nullptr), this);
    if (!window)
        return false;
    updateTitleBarTheme(window, _setDarkTitleBar);
    return onCreated();
}

bool Win32Window::show() { return ShowWindow(_window, SW_SHOWNORMAL); }

void Win32Window::destroy()
{
    onDestroyed();
    if (_window) {
        HWND window = _window;
        _window = nullptr;
        // Messages sent during destruction no longer reach this object.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        // Because the back pointer is already cleared, WM_DESTROY goes to DefWindowProcW, so this
        // path never posts a quit message, whatever _quitWhenClosed says.
        DestroyWindow(window);
    }
    _content = nullptr;
    // Only when no object remains; destroying one window while another object lives leaves the
    // class registered.
    if (activeWindowObjects == 0 && classRegistered) {
        UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
        classRegistered = false;
    }
}

void Win32Window::attachContent(HWND content)
{
    _content = content;
    SetParent(content, _window);
    fitContent();
    SetFocus(content);
}

void Win32Window::fitContent()
{
    if (!_content)
        return;
    RECT client{};
    GetClientRect(_window, &client);
    MoveWindow(_content, client.left, client.top, client.right - client.left, client.bottom - client.top, TRUE);
}

UINT Win32Window::dpiForMonitor(HMONITOR monitor)
{
    UINT x = USER_DEFAULT_SCREEN_DPI, y = USER_DEFAULT_SCREEN_DPI;
    // On failure the default 96 DPI is used, so create keeps the logical sizes unscaled.
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)))
        return USER_DEFAULT_SCREEN_DPI;
    return x;
}

LRESULT CALLBACK Win32Window::windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTW *>(lparam);
        auto *self = static_cast<Win32Window *>(create->lpCreateParams);
        // Stored before DefWindowProcW so that messages sent during creation, such as WM_CREATE,
        // already find the object.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        // Scales the caption and frame on Windows 10 1607 and later; absent
        // before, and creation goes on without it.
        using EnableScaling = BOOL(WINAPI *)(HWND);
        if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
            auto enable = reinterpret_cast<EnableScaling>(
                reinterpret_cast<void *>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
            if (enable)
                enable(window);
        }
        self->_window = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    if (auto *self = reinterpret_cast<Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA)))
        return self->handleMessage(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DESTROY:
        // The handle and back pointer are dropped first, so destroy finds no window to destroy
        // again and later messages skip this object.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        _window = nullptr;
        destroy();
        if (_quitWhenClosed)
            PostQuitMessage(0);
        return 0;
    case WM_DPICHANGED: {
        // lParam carries the rectangle Windows suggests for the new DPI. Adopting it rescales the
        // window, and the WM_SIZE that follows refits the content.
        const auto *suggested = reinterpret_cast<const RECT *>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        fitContent();
        return 0;
    case WM_ACTIVATE:
        if (_content)
            SetFocus(_content);
        return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        updateTitleBarTheme(window, _setDarkTitleBar);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

void updateTitleBarTheme(HWND window, const Win32Window::DarkTitleBarSetter &setDarkTitleBar)
{
    DWORD light = 0;
    DWORD size = sizeof light;
    // RegGetValueW with RRF_RT_REG_DWORD fails on a missing value or one of another type, which
    // leaves the title bar as it was.
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
        return;
    if (setDarkTitleBar)
        setDarkTitleBar(window, light == 0 ? TRUE : FALSE);
}

} // namespace veltrano::runner
