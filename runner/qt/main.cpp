// The Linux host: a Qt window that loads data/app.so beside the program by
// absolute path and hands it the host services.
#include "runner/core/runner_identity.h"
#include "qt_host_services.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>

#include <cstdio>
#include <dlfcn.h>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    using namespace veltrano;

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

    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    runner::QtHostServices host(arguments, container);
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
