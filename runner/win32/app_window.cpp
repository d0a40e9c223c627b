/*
 * Hosts the engine's view in a Win32 window and connects it to the shell. onCreated builds the
 * project paths and arguments, creates the view, registers the plugins, sets up the taskbar and
 * the window-status handler, then attaches the view and waits for its first frame before showing
 * the window. handleMessage offers each message to the engine first, then handles font changes,
 * taskbar-button re-creation and forwarded links itself. onDestroyed undoes creation in an order
 * set by which objects point at which. Channel calls cross the boundary as plain EngineValue and
 * EngineReply data, converted to and from the runner's ChannelValue variant here.
 */
#include "app_window.h"

#include "launch_link_forwarding.h"
#include "notifications/windows_unread_indicator.h"
#include "program_files.h"
#include "runner_plugins.h"
#include "wide_text.h"

namespace veltrano::runner {
namespace {

constexpr int kUnreadBadgeIcon = 102;
// GetWindowTextW buffer: titles are read up to 255 characters.
constexpr int kTitleCapacity = 256;

// A null pointer and the Null kind both give the empty value, and Int32 and Int64 both become the
// one 64-bit alternative; text is copied because the engine lends it only for the length of the
// call.
ChannelValue channelValueOf(const EngineValue *value)
{
    if (!value)
        return {};
    switch (value->kind) {
    case EngineValueKind::Bool:
        return value->integer != 0;
    case EngineValueKind::Int32:
    case EngineValueKind::Int64:
        return value->integer;
    case EngineValueKind::Real:
        return value->real;
    case EngineValueKind::Text:
        return value->text ? std::string(value->text, value->textLength) : std::string();
    case EngineValueKind::Null:
        break;
    }
    return {};
}

EngineValue engineValueOf(const ChannelValue &value)
{
    EngineValue out{EngineValueKind::Null, 0, 0.0, nullptr, 0};
    if (const auto *b = std::get_if<bool>(&value)) {
        out.kind = EngineValueKind::Bool;
        out.integer = *b ? 1 : 0;
    } else if (const auto *i = std::get_if<std::int64_t>(&value)) {
        // The narrowest kind that holds the number: 7 goes out as Int32, and 5,000,000,000 (above
        // INT32_MAX, 2,147,483,647) goes out as Int64.
        out.kind = *i >= INT32_MIN && *i <= INT32_MAX ? EngineValueKind::Int32 : EngineValueKind::Int64;
        out.integer = *i;
    } else if (const auto *r = std::get_if<double>(&value)) {
        out.kind = EngineValueKind::Real;
        out.real = *r;
    } else if (const auto *s = std::get_if<std::string>(&value)) {
        out.kind = EngineValueKind::Text;
        // Borrows the variant's string, so the result is valid only while `value` lives; this is
        // why replies are kept in _reply.
        out.text = s->data();
        out.textLength = s->size();
    }
    return out;
}

} // namespace

AppWindow::AppWindow(RunnerProject project, EngineHost &engine, ShellPorts ports)
    : Win32Window(ports.setDarkTitleBar), _project(std::move(project)), _engine(engine), _ports(std::move(ports))
{
}

AppWindow::~AppWindow()
{
    // The base destructor can no longer reach this class's onDestroyed.
    destroy();
}

bool AppWindow::onCreated()
{
    if (!Win32Window::onCreated())
        return false;
    RECT client{};
    GetClientRect(handle(), &client);
    // A view from an earlier creation is released before a new one is made, so the window never
    // holds two.
    if (_view) {
        _view->release();
        _view = nullptr;
    }
    const std::wstring data = _project.programFolder + L"\\";
    const std::wstring assets = data + kAssetFolder, icu = data + kIcuDataFile, app = data + kApplicationLibrary;
    // The pointers borrow from _project.arguments, which outlives the call.
    std::vector<const char *> arguments;
    for (const std::string &a : _project.arguments)
        arguments.push_back(a.c_str());
    const EngineProject project{assets.c_str(), icu.c_str(), app.c_str(), arguments.data(), arguments.size()};
    _view = _engine.createView(client.right - client.left, client.bottom - client.top, &project);
    if (!_view || !_view->hasEngine() || !_view->nativeWindow())
        return false;

    _plugins = registerRunnerPlugins(*_view, _project.programFolder);

    wchar_t title[kTitleCapacity] = {};
    // The count leaves out the terminator, so at most 255; on an empty title or a failure it is 0
    // and the status handler starts from an empty title.
    const int titleLength = GetWindowTextW(handle(), title, kTitleCapacity);
    // Zero when registration fails; handleMessage checks for that so an ordinary zero message is
    // never mistaken for it.
    _taskbarButtonCreatedMessage = RegisterWindowMessageW(L"TaskbarButtonCreated");
    // The port is optional; without it Win32Taskbar receives a null list.
    _taskbarList = _ports.createTaskbarList ? _ports.createTaskbarList() : nullptr;
    _overlayIcon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kUnreadBadgeIcon), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    _taskbar = std::make_unique<Win32Taskbar>(handle(), _taskbarList.get(), _overlayIcon, _ports.flashWindow);
    _status = std::make_unique<WindowStatusHandler>(narrow(title, std::size_t(titleLength)), *_taskbar);
    // `this` is the context; the handler is dropped in onDestroyed before _status goes, so a late
    // call cannot reach a freed handler.
    _view->setChannelHandler(WindowsUnreadIndicator::channelName, &AppWindow::answerWindowStatusCall, this);

    attachContent(_view->nativeWindow());
    // The window stays hidden until the engine has drawn; the forced redraw makes sure a frame
    // comes.
    _view->callOnNextFrame(&AppWindow::showOnFirstFrame, this);
    _view->forceRedraw();
    return true;
}

void AppWindow::onDestroyed()
{
    if (_view)
        _view->setChannelHandler(WindowsUnreadIndicator::channelName, nullptr, nullptr);
    // The status handler holds a reference to *_taskbar, and the taskbar holds the list and icon
    // it was given, so each is released before what it uses.
    _status.reset();
    _taskbar.reset();
    _taskbarList.reset();
    if (_overlayIcon) {
        DestroyIcon(_overlayIcon);
        _overlayIcon = nullptr;
    }
    if (_view) {
        _view->release();
        _view = nullptr;
    }
    // Plugins go after the engine that called into them.
    for (auto it = _plugins.rbegin(); it != _plugins.rend(); ++it)
        FreeLibrary(*it);
    _plugins.clear();
}

LRESULT AppWindow::handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // When the engine or a plugin takes the message, its result is returned and nothing below
    // runs.
    if (_view) {
        LRESULT result = 0;
        if (_view->handleTopLevelMessage(window, message, wparam, lparam, &result))
            return result;
    }
    // Not consumed: the message still reaches the base handler.
    if (message == WM_FONTCHANGE && _view)
        _view->reloadSystemFonts();
    // The taskbar sends this when the window's button is created again, which loses the overlay,
    // so the badge is set again.
    if (message == _taskbarButtonCreatedMessage && message != 0) {
        if (_status)
            _status->reapplyBadge();
        return 0;
    }
    if (message == WM_COPYDATA)
        return receiveForwardedLink(reinterpret_cast<const COPYDATASTRUCT *>(lparam)) ? TRUE : FALSE;
    return Win32Window::handleMessage(window, message, wparam, lparam);
}

bool AppWindow::receiveForwardedLink(const COPYDATASTRUCT *data)
{
    const std::optional<std::string> link = forwardedLinkIn(data);
    if (!link || !_view)
        return false;
    _view->receiveForwardedLink(link->data(), link->size());
    return true;
}

void AppWindow::answerWindowStatusCall(void *context, const char *method, const EngineValue *argument,
                                       EngineReply *reply)
{
    // With no reply there is nowhere to answer, so nothing is done; a null method is passed on as
    // an empty name.
    auto *self = static_cast<AppWindow *>(context);
    if (!reply)
        return;
    ChannelReply &r = self->_reply;
    r = self->_status ? self->_status->handle(method ? method : "", channelValueOf(argument))
                      : ChannelReply::notImplemented();
    // The reply's texts point into _reply, which stays until the next call, as the engine's
    // handler contract requires.
    reply->value = engineValueOf(r.value);
    reply->errorCode = r.errorCode.c_str();
    reply->errorMessage = r.errorMessage.c_str();
    // NotImplemented takes precedence over ok.
    reply->kind = r.unimplemented ? EngineReplyKind::NotImplemented
                  : r.ok          ? EngineReplyKind::Success
                                  : EngineReplyKind::Error;
}

void AppWindow::showOnFirstFrame(void *context) { static_cast<AppWindow *>(context)->show(); }

} // namespace veltrano::runner
