// The Linux host: one window per user and version, a Qt window that loads
// data/app.so beside the program by absolute path and hands it the host
// services.
#include "desktop_entry.h"
#include "host_window.h"
#include "link_hand_over_server.h"
#include "local_instance.h"
#include "platform/after_first_paint.h"
#include "posix_installation_locator.h"
#include "runner/core/command_line.h"
#include "runner/core/link_hand_over.h"
#include "runner/core/runner_identity.h"

#include <QApplication>

#include <cstdio>
#include <dlfcn.h>
#include <memory>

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
    QGuiApplication::setDesktopFileName(QLatin1String(runner::kDesktopEntryName));

    // This start's link, when it is one the program takes from outside.
    const std::optional<std::string> given = runner::launchLinkIn(arguments);
    const std::optional<std::string> launchLink = given ? runner::acceptableLaunchLink(*given) : std::nullopt;

    // A running window of this version takes the start over. A start never
    // runs without the lock: two instances would share the same stores.
    QString noFolder;
    const std::optional<runner::InstancePaths> paths = runner::instancePaths(&noFolder);
    if (!paths) {
        std::fprintf(stderr, "veltrano: no private folder for the single-instance lock (%s); not starting\n",
                     qPrintable(noFolder));
        return 1;
    }
    auto instance = std::make_unique<runner::LocalInstance>(*paths);
    switch (instance->claim(launchLink)) {
    case runner::InstanceClaim::HandedOver:
        return 0;
    case runner::InstanceClaim::Unreachable:
        std::fprintf(stderr,
                     "veltrano: the running window of this version (lock %s) did not take this start within %d "
                     "seconds; %s\n",
                     qPrintable(paths->lock), int(runner::LocalInstance::kDefaultWait.count()),
                     launchLink ? "its link was not delivered" : "it was not brought forward");
        return 1;
    case runner::InstanceClaim::Claimed:
        break;
    }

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
    window.host().platform().launchLink = launchLink.value_or(std::string());
    // Later starts: the window comes forward and the application gets the
    // link.
    runner::LinkHandOverServer handOvers([&window](const std::optional<std::string> &link) {
        window.bringToFront();
        if (link)
            window.host().platform().forwardedLinks.deliver(*link);
    });

    const int rc = start(&window.host());
    if (rc != 0) {
        std::fprintf(stderr, "veltrano: the application failed to start (code %d)\n", rc);
        return 1;
    }
    window.window().show();
    // The socket opens once the window has been drawn; a later start waits
    // for it meanwhile (LocalInstance::claim).
    runAfterFirstPaint(
        &window.window(),
        [&handOvers, socket = instance->paths().socket] {
            if (!handOvers.listen(socket))
                std::fprintf(stderr, "veltrano: later starts cannot reach this window: %s\n",
                             qPrintable(handOvers.errorString()));
        },
        std::chrono::seconds(1));
    const int exitCode = application.exec();
    // The library stays loaded until exit: widgets it created live until then.
    return exitCode;
}
