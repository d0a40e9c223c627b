#include "host_window.h"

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

HostWindow::HostWindow(std::vector<std::string> arguments)
    : _host(std::move(arguments), applicationRoot(_window)), _taskbar(&_window), _windowStatus(windowTitle(), _taskbar)
{
    _host.channels().registerHandler(WindowsUnreadIndicator::channelName,
                                     [this](const std::string &method, const ChannelValue &argument) {
                                         return _windowStatus.handle(method, argument);
                                     });
}

} // namespace veltrano::runner
