// The Linux host: a Qt window that loads data/app.so beside the program by
// absolute path and hands it the host services.
#include "host_window.h"
#include "posix_installation_locator.h"
#include "runner/core/command_line.h"
#include "runner/core/runner_identity.h"

#include <QApplication>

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

    runner::HostWindow window(std::move(arguments));
    const int rc = start(&window.host());
    if (rc != 0) {
        std::fprintf(stderr, "veltrano: the application failed to start (code %d)\n", rc);
        return 1;
    }
    window.window().show();
    const int exitCode = application.exec();
    // The library stays loaded until exit: widgets it created live until then.
    return exitCode;
}
