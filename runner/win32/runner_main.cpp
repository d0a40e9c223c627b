// The Windows program: installation check, single instance, then the
// window with the engine and its message loop. It reports only through its
// exit code and shows no message boxes.
#include "app_window.h"
#include "debug_console.h"
#include "library_loading.h"
#include "runner/core/command_line.h"
#include "runner/core/runner_identity.h"
#include "single_instance.h"
#include "wide_text.h"
#include "windows_installation.h"

#include <shellapi.h>

namespace {

using namespace veltrano::runner;

// Empty when Windows cannot split the command line; the array is freed with LocalFree as
// CommandLineToArgvW requires.
std::vector<std::string> commandLineArguments()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return {};
    std::vector<std::string> arguments = argumentsFromWide(reinterpret_cast<const char16_t *const *>(argv), argc);
    LocalFree(argv);
    return arguments;
}

int runWindow(RunnerProject project, EngineHost &engine, const std::string &baseTitle)
{
    AppWindow window(std::move(project), engine);
    // The window is not shown here; it shows itself on the engine's first frame.
    if (!window.create(widen(baseTitle), {10, 10}, {kWindowWidth, kWindowHeight}))
        return 1;
    window.setQuitWhenClosed(true);
    MSG message;
    // Stops on WM_QUIT (0) and on an error (-1) alike; both end the run with code 0.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // Before any library is loaded, so every later load follows these rules.
    hardenLibrarySearch();
    std::vector<std::string> arguments = commandLineArguments();
    // The check returns before the instance claim, so it can run beside a running window.
    if (hasVerifySwitch(arguments))
        return verifyThisInstallation();

    const std::string baseTitle = windowTitle();
    // Another instance that took the link ends this start with 0; one that exists but cannot be
    // reached gives 1.
    switch (claimInstance(baseTitle, launchLinkIn(arguments))) {
    case InstanceClaim::HandedOver:
        return 0;
    case InstanceClaim::Unreachable:
        return 1;
    case InstanceClaim::Claimed:
        break;
    }

    const std::optional<std::wstring> folder = programFolder();
    // With no folder the host stays null and the program exits with 1, so *folder below is always
    // set.
    const EngineLibrary engine = folder ? loadEngineLibrary(*folder) : EngineLibrary{};
    if (!engine.host)
        return 1;
    // Only when there is no parent console to join and a debugger is attached does the program
    // make a console of its own.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent())
        attachDebugConsole(engine.host);
    // CoUninitialize only follows a successful call, S_FALSE included, keeping the pair balanced.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int code = runWindow(RunnerProject{*folder, std::move(arguments)}, *engine.host, baseTitle);
    if (SUCCEEDED(com))
        CoUninitialize();
    return code;
}
