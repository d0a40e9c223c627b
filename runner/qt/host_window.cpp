#include "host_window.h"

#include "dbus_launcher_entry.h"
#include "desktop_entry.h"
#include "notifications/windows_unread_indicator.h"
#include "runner/core/runner_identity.h"

namespace veltrano::runner {

namespace {

QWidget *applicationRoot(QMainWindow &window)
{
    window.setWindowTitle(QString::fromStdString(windowTitle()));
    window.resize(kWindowWidth, kWindowHeight);
    auto *container = new QWidget(&window);
    container->setObjectName(QStringLiteral("applicationRoot"));
    window.setCentralWidget(container);
    return container;
}

} // namespace

HostWindow::HostWindow(std::vector<std::string> arguments, std::unique_ptr<LauncherEntry> launcher)
    : _host(std::move(arguments), applicationRoot(_window)),
      _launcher(launcher ? std::move(launcher) : sessionLauncherEntry(desktopEntryId())),
      _taskbar(&_window, *_launcher),
      _windowStatus(windowTitle(), _taskbar)
{
    _host.platform().urlOpener = &_urlOpener;
    _host.channels().registerHandler(WindowsUnreadIndicator::channelName,
                                     [this](const std::string &method, const ChannelValue &argument) {
                                         return _windowStatus.handle(method, argument);
                                     });
}

HostWindow::~HostWindow() { delete _window.takeCentralWidget(); }

void HostWindow::bringToFront()
{
    _window.setWindowState((_window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    _window.show();
    _window.raise();
    _window.activateWindow();
}

} // namespace veltrano::runner
