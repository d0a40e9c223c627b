#pragma once
// The runner's top-level window: hosts the engine's view, registers the
// plugins, answers the window-status channel (title suffix, taskbar badge,
// flash) and receives the launch links of later starts. It shows itself
// when the engine has drawn its first frame.

#include "engine_interface.h"
#include "runner/core/window_status_handler.h"
#include "shell_ports.h"
#include "win32_taskbar.h"
#include "win32_window.h"

#include <memory>
#include <string>
#include <vector>

namespace veltrano::runner {

struct RunnerProject {
    // The folder of the program, where its libraries and "data" are.
    std::wstring programFolder;
    // The application's entry arguments (UTF-8).
    std::vector<std::string> arguments;
};

class AppWindow : public Win32Window {
public:
    AppWindow(RunnerProject project, EngineHost &engine, ShellPorts ports = ShellPorts::system());
    ~AppWindow() override;

    // The status handler while the window exists (tests look at its state).
    const WindowStatusHandler *windowStatus() const { return _status.get(); }

protected:
    LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool onCreated() override;
    void onDestroyed() override;
    UINT dpiForMonitor(HMONITOR monitor) override { return _engine.dpiForMonitor(monitor); }

private:
    static void answerWindowStatusCall(void *self, const char *method, const EngineValue *argument,
                                       EngineReply *reply);
    static void showOnFirstFrame(void *self);
    bool receiveForwardedLink(const COPYDATASTRUCT *data);

    RunnerProject _project;
    EngineHost &_engine;
    ShellPorts _ports;
    EngineView *_view = nullptr;
    std::vector<HMODULE> _plugins;
    UINT _taskbarButtonCreatedMessage = 0;
    std::unique_ptr<TaskbarOverlay> _taskbarList;
    HICON _overlayIcon = nullptr;
    std::unique_ptr<Win32Taskbar> _taskbar;
    std::unique_ptr<WindowStatusHandler> _status;
    // The last reply, whose texts the engine reads after the handler returns.
    ChannelReply _reply;
};

} // namespace veltrano::runner
