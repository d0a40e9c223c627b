#pragma once
// A plain Win32 top-level window: class registration, DPI-aware position and
// size, one child content window, the dark title bar, and ending the message
// loop when it is closed. AppWindow puts the engine's view into it.

#include <windows.h>

#include <functional>
#include <string>

namespace veltrano::runner {

class Win32Window {
public:
    static constexpr wchar_t kClassName[] = L"VELTRANO_RUNNER_WIN32_WINDOW";
    struct Point {
        int x;
        int y;
    };
    struct Size {
        int width;
        int height;
    };
    using DarkTitleBarSetter = std::function<HRESULT(HWND, BOOL)>;

    explicit Win32Window(DarkTitleBarSetter setDarkTitleBar);
    virtual ~Win32Window();
    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    // Creates the window hidden, at origin and size in logical pixels scaled
    // by the DPI of the nearest monitor, then runs onCreated.
    bool create(const std::wstring &title, Point origin, Size size);
    bool show();
    void destroy();
    // Makes content the child that fills the client area and has the focus.
    void attachContent(HWND content);
    void setQuitWhenClosed(bool quit) { _quitWhenClosed = quit; }
    HWND handle() const { return _window; }

    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

protected:
    virtual LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool onCreated() { return true; }
    virtual void onDestroyed() {}
    virtual UINT dpiForMonitor(HMONITOR monitor);

private:
    void fitContent();

    DarkTitleBarSetter _setDarkTitleBar;
    HWND _window = nullptr;
    HWND _content = nullptr;
    bool _quitWhenClosed = false;
};

// Dark title bar when the user's Windows app theme is dark
// (HKCU\...\Themes\Personalize "AppsUseLightTheme" = 0); light when it is
// another value; unchanged when it cannot be read.
void updateTitleBarTheme(HWND window, const Win32Window::DarkTitleBarSetter &setDarkTitleBar);

} // namespace veltrano::runner
