#pragma once
// The boundary between the runner and the engine library, which runs the
// application library and draws it into a child view. The runner loads the
// engine library by full path after the installation check and asks its one
// export, kEngineHostExport, for the EngineHost.
//
// Each side links its own C++ runtime (and so has its own heap), so only
// plain data crosses: texts are borrowed for the length of a call, and an
// object is released by the side that made it. Everything is called on the
// thread of the window's message loop.

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace veltrano::runner {

struct EngineProject {
    const wchar_t *assetFolder;
    const wchar_t *icuDataFile;
    const wchar_t *applicationLibrary;
    // The application's entry arguments, UTF-8.
    const char *const *arguments;
    std::size_t argumentCount;
};

// A value of the engine's standard method codec.
enum class EngineValueKind : std::int32_t { Null, Bool, Int32, Int64, Real, Text };
struct EngineValue {
    EngineValueKind kind;
    std::int64_t integer; // Bool (0 or 1), Int32, Int64
    double real;
    const char *text; // UTF-8, textLength bytes
    std::size_t textLength;
};

enum class EngineReplyKind : std::int32_t { Success, Error, NotImplemented };
struct EngineReply {
    EngineReplyKind kind;
    EngineValue value;
    const char *errorCode;
    const char *errorMessage;
};

// Answers one channel call by filling `reply`; the texts it points at stay
// valid until the handler runs again or is dropped.
using EngineChannelHandler = void (*)(void *context, const char *method, const EngineValue *argument,
                                      EngineReply *reply);
using EngineCallback = void (*)(void *context);

// The engine's view controller: owns the engine (which runs the application)
// and its view.
class EngineView {
public:
    // Shuts the engine and the view down; the object is gone afterwards.
    virtual void release() = 0;
    virtual bool hasEngine() = 0;
    virtual HWND nativeWindow() = 0;
    virtual void *pluginRegistrar(const char *pluginName) = 0;
    // A null handler drops the channel.
    virtual void setChannelHandler(const char *channel, EngineChannelHandler handler, void *context) = 0;
    virtual void callOnNextFrame(EngineCallback callback, void *context) = 0;
    virtual void forceRedraw() = 0;
    // Offers a top-level window message to the engine and its plugins; true
    // with *result set when one of them handled it.
    virtual bool handleTopLevelMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT *result) = 0;
    virtual void reloadSystemFonts() = 0;
    // A later start's launch link, handed over to this instance (UTF-8).
    virtual void receiveForwardedLink(const char *link, std::size_t length) = 0;

protected:
    ~EngineView() = default;
};

class EngineHost {
public:
    // Null when the engine cannot start.
    virtual EngineView *createView(int width, int height, const EngineProject *project) = 0;
    virtual UINT dpiForMonitor(HMONITOR monitor) = 0;
    // Re-synchronises the engine's output streams with the process's
    // standard streams after they were reopened.
    virtual void resyncOutputStreams() = 0;

protected:
    ~EngineHost() = default;
};

using EngineHostEntry = EngineHost *(*)();
constexpr char kEngineHostExport[] = "veltrano_engine_host";

// Each plugin library exports this entry; it receives the registrar that the
// engine handed out under the plugin's registration name.
using PluginRegisterEntry = void (*)(void *registrar);
constexpr char kPluginRegisterExport[] = "veltrano_plugin_register";

} // namespace veltrano::runner
