// A stand-in for the engine library: makes a plain child window as its view,
// hands out named registrars, keeps channel handlers, signals a frame after
// each redraw request, and logs every request beside itself.
#include "fake_engine_api.h"
#include "wide_text.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace veltrano::runner::test {
namespace {

constexpr UINT kFrameMessage = WM_APP + 1;
constexpr wchar_t kViewClass[] = L"VeltranoFakeEngineView";

HMODULE thisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

std::wstring moduleFolder(HMODULE module)
{
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH * 4);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L'\\'));
}

void log(const std::string &line)
{
    const std::wstring path = moduleFolder(thisModule()) + L"\\" + kFakeEngineLog;
    if (FILE *f = _wfopen(path.c_str(), L"ab")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

FakeEngineOptions options;

class FakeView;
FakeView *currentView = nullptr;

LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

class FakeView final : public EngineView {
public:
    FakeView(int width, int height)
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = viewProcedure;
        windowClass.hInstance = thisModule();
        windowClass.lpszClassName = kViewClass;
        RegisterClassW(&windowClass);
        // The view starts under a hidden holder; the runner moves it into its
        // window.
        _holder = CreateWindowExW(0, kViewClass, L"holder", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                                  thisModule(), nullptr);
        _view = CreateWindowExW(0, kViewClass, L"view", WS_CHILD | WS_VISIBLE, 0, 0, width, height, _holder, nullptr,
                                thisModule(), nullptr);
        currentView = this;
    }

    void release() override
    {
        log("release");
        currentView = nullptr;
        DestroyWindow(_view);
        DestroyWindow(_holder);
        delete this;
    }
    bool hasEngine() override { return true; }
    HWND nativeWindow() override { return _view; }
    void *pluginRegistrar(const char *pluginName) override
    {
        log(std::string("registrar ") + pluginName);
        auto &slot = _registrars[pluginName];
        if (!slot)
            slot = std::make_unique<std::string>(pluginName);
        return slot.get();
    }
    void setChannelHandler(const char *channel, EngineChannelHandler handler, void *context) override
    {
        log(std::string(handler ? "channel " : "channel dropped ") + channel);
        if (handler)
            _channels[channel] = {handler, context};
        else
            _channels.erase(channel);
    }
    void callOnNextFrame(EngineCallback callback, void *context) override
    {
        _frameCallback = callback;
        _frameContext = context;
    }
    void forceRedraw() override
    {
        log("redraw");
        if (!options.holdFrames)
            PostMessageW(_view, kFrameMessage, 0, 0);
    }
    bool handleTopLevelMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT *result) override
    {
        if (options.claimedMessage == 0 || message != options.claimedMessage)
            return false;
        *result = options.claimedResult;
        return true;
    }
    void reloadSystemFonts() override { log("fonts"); }
    void receiveForwardedLink(const char *link, std::size_t length) override
    {
        log("link " + std::string(link, length));
    }

    void produceFrame()
    {
        EngineCallback callback = _frameCallback;
        _frameCallback = nullptr;
        if (!callback)
            return;
        HWND top = GetAncestor(_view, GA_ROOT);
        const bool visibleBefore = IsWindowVisible(top);
        callback(_frameContext);
        log(std::string("frame ") + (visibleBefore ? "visible" : "hidden") + " -> " +
            (IsWindowVisible(top) ? "visible" : "hidden"));
    }

    bool call(const char *channel, const char *method, const EngineValue *argument, EngineReply *reply)
    {
        auto it = _channels.find(channel);
        if (it == _channels.end())
            return false;
        it->second.first(it->second.second, method, argument, reply);
        return true;
    }

private:
    HWND _holder = nullptr;
    HWND _view = nullptr;
    std::map<std::string, std::unique_ptr<std::string>> _registrars;
    std::map<std::string, std::pair<EngineChannelHandler, void *>> _channels;
    EngineCallback _frameCallback = nullptr;
    void *_frameContext = nullptr;
};

LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == kFrameMessage && currentView) {
        currentView->produceFrame();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

class FakeHost : public EngineHost {
public:
    EngineView *createView(int width, int height, const EngineProject *project) override
    {
        log("create " + std::to_string(width) + "x" + std::to_string(height));
        log("project " + narrow(project->assetFolder) + " | " + narrow(project->icuDataFile) + " | " +
            narrow(project->applicationLibrary));
        for (std::size_t i = 0; i < project->argumentCount; ++i)
            log(std::string("argument [") + project->arguments[i] + "]");
        if (options.noView)
            return nullptr;
        return new FakeView(width, height);
    }
    UINT dpiForMonitor(HMONITOR) override { return options.dpi; }
    void resyncOutputStreams() override { log("resync"); }
};

} // namespace
} // namespace veltrano::runner::test

using namespace veltrano::runner;
using namespace veltrano::runner::test;

extern "C" {

__declspec(dllexport) EngineHost *veltrano_engine_host()
{
    static FakeHost host;
    return &host;
}

__declspec(dllexport) void fake_engine_configure(const FakeEngineOptions *o) { options = *o; }

__declspec(dllexport) void fake_engine_produce_frame()
{
    if (currentView)
        currentView->produceFrame();
}

__declspec(dllexport) bool fake_engine_call(const char *channel, const char *method, const EngineValue *argument,
                                            EngineReply *reply)
{
    return currentView && currentView->call(channel, method, argument, reply);
}

__declspec(dllexport) void fake_engine_plugin_registered(void *registrar, const wchar_t *pluginLibrary)
{
    const auto *name = static_cast<const std::string *>(registrar);
    log("plugin " + narrow(pluginLibrary) + " " + (name ? *name : std::string("(none)")));
}
}
