// The Linux host: a Qt window that loads data/app.so beside the program by
// absolute path and hands it the host services.
#include "notifications/windows_unread_indicator.h"
#include "posix_installation_locator.h"
#include "qt_host_services.h"
#include "qt_taskbar.h"
#include "runner/core/command_line.h"
#include "runner/core/runner_identity.h"
#include "runner/core/window_status_handler.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdio>
#include <dlfcn.h>

int main(int argc, char **argv)
{
    using namespace veltrano;
    // The arguments belong to the application: Qt never sees them, so none
    // of them can choose a platform plugin, a style or a library path.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (runner::hasVerifySwitch(arguments))
        return runner::verifyInstallation(runner::PosixInstallationLocator(), runner::linuxInstallationLayout());
    static int qtArgc = 1;
    static char programName[] = "veltrano";
    static char *qtArgv[] = {programName, nullptr};
    QApplication application(qtArgc, qtArgv);

    const std::string programFolder = QCoreApplication::applicationDirPath().toStdString();
    const std::string libraryPath = runner::appLibraryPath(programFolder);
    // RTLD_NOW: a library with unresolved symbols fails here, not mid-run.
    void *library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "veltrano: cannot load %s: %s\n", libraryPath.c_str(), dlerror());
        return 1;
    }
    auto start = reinterpret_cast<VeltranoAppStart>(dlsym(library, VELTRANO_APP_ENTRY_SYMBOL));
    if (!start) {
        std::fprintf(stderr, "veltrano: %s has no entry %s\n", libraryPath.c_str(), VELTRANO_APP_ENTRY_SYMBOL);
        return 1;
    }

    QMainWindow window;
    window.setWindowTitle(QString::fromStdString(runner::windowTitle()));
    window.resize(runner::kWindowWidth, runner::kWindowHeight);
    auto *container = new QWidget(&window);
    container->setObjectName(QStringLiteral("applicationRoot"));
    window.setCentralWidget(container);

    runner::QtHostServices host(std::move(arguments), container);
    runner::QtTaskbar taskbar(&window);
    runner::WindowStatusHandler windowStatus(runner::windowTitle(), taskbar);
    host.channels().registerHandler(
        WindowsUnreadIndicator::channelName,
        [&windowStatus](const std::string &method, const ChannelValue &argument) {
            return windowStatus.handle(method, argument);
        });
    const int rc = start(&host);
    if (rc != 0) {
        std::fprintf(stderr, "veltrano: the application failed to start (code %d)\n", rc);
        return 1;
    }
    window.show();
    const int exitCode = application.exec();
    // The library stays loaded until exit: widgets it created live until then.
    return exitCode;
}
