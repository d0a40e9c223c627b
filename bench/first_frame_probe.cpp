// The started process of first_frame_bench: builds a window and prints, on
// standard output, the monotonic clock (nanoseconds, shared by every process
// of the host) at its first paints, then ends at once.
//
//   first_frame_probe bare
//       a main window of the program's size whose central widget is an
//       empty list view: "frame NS" at its first paint;
//   first_frame_probe program LIBRARY
//       the program's own start (runner/qt/main.cpp): the single-instance
//       claim, the application library loaded from LIBRARY, the host window
//       and its services: "frame NS" at the window's first paint, then
//       "home NS KIB KIND" at the first paint inside the root the
//       application installed (KIND "workspace" or "failure"), with the
//       resident set at that moment.
// Before them, "mark NAME NS" at the steps of the start: the application
// object made ("application"), and for the program the instance claimed
// ("claimed"), the library loaded ("loaded"), the host window made
// ("window") and the application started ("started").
// Gives up after 60 s ("timeout", exit status 1).
#include "resident_memory.h"
#include "host_window.h"
#include "link_hand_over_server.h"
#include "local_instance.h"
#include "platform/after_first_paint.h"

#include <QApplication>
#include <QFile>
#include <QListView>
#include <QMainWindow>
#include <QStandardItemModel>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <unistd.h>

namespace {

using veltrano::bench::residentKiB;

long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}


void mark(const char *name) { std::printf("mark %s %lld\n", name, monotonicNs()); }

[[noreturn]] void finish(int status)
{
    std::fflush(stdout);
    _exit(status);
}

// The application's root classes, by name: the library is loaded with
// RTLD_LOCAL, so its types are not known here.
const char *homeKind(const QWidget *widget)
{
    for (; widget; widget = widget->parentWidget()) {
        const char *name = widget->metaObject()->className();
        if (std::strcmp(name, "veltrano::MailWorkspace") == 0)
            return "workspace";
        if (std::strcmp(name, "veltrano::LocalStorageFailureScreen") == 0)
            return "failure";
    }
    return nullptr;
}

class PaintWatch : public QObject {
public:
    explicit PaintWatch(bool waitForHome) : _waitForHome(waitForHome) {}

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !object->isWidgetType())
            return false;
        const long long now = monotonicNs();
        if (!_framed) {
            _framed = true;
            std::printf("frame %lld\n", now);
            if (!_waitForHome)
                finish(0);
        }
        if (const char *kind = homeKind(static_cast<QWidget *>(object))) {
            std::printf("home %lld %ld %s\n", now, residentKiB(), kind);
            finish(0);
        }
        return false;
    }

private:
    bool _waitForHome;
    bool _framed = false;
};

int bare(QApplication &application, PaintWatch &watch)
{
    QMainWindow window;
    window.resize(1280, 800);
    auto *view = new QListView(&window);
    view->setModel(new QStandardItemModel(view));
    window.setCentralWidget(view);
    application.installEventFilter(&watch);
    window.show();
    return application.exec();
}

// runner/qt/main.cpp without the command line's links and the messages.
int program(QApplication &application, PaintWatch &watch, const char *libraryPath)
{
    using namespace veltrano;
    std::unique_ptr<runner::LocalInstance> instance;
    if (const std::optional<runner::InstancePaths> paths = runner::instancePaths()) {
        instance = std::make_unique<runner::LocalInstance>(*paths);
        if (instance->claim(std::nullopt) != runner::InstanceClaim::Claimed)
            return 1;
    }
    mark("claimed");
    void *library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    auto start = library ? reinterpret_cast<VeltranoAppStart>(dlsym(library, VELTRANO_APP_ENTRY_SYMBOL)) : nullptr;
    if (!start) {
        std::fprintf(stderr, "first_frame_probe: cannot load %s\n", libraryPath);
        return 1;
    }
    mark("loaded");
    runner::HostWindow window({});
    runner::LinkHandOverServer handOvers([](const std::optional<std::string> &) {});
    mark("window");
    application.installEventFilter(&watch);
    if (start(&window.host()) != 0)
        return 1;
    mark("started");
    window.window().show();
    if (instance)
        runAfterFirstPaint(
            &window.window(), [&handOvers, socket = instance->paths().socket] { handOvers.listen(socket); },
            std::chrono::seconds(1));
    return application.exec();
}

} // namespace

int main(int argc, char **argv)
{
    const bool programMode = argc == 3 && std::strcmp(argv[1], "program") == 0;
    if (!programMode && !(argc == 2 && std::strcmp(argv[1], "bare") == 0)) {
        std::fprintf(stderr, "usage: first_frame_probe bare | program LIBRARY\n");
        return 2;
    }
    static int qtArgc = 1;
    static char programName[] = "veltrano";
    static char *qtArgv[] = {programName, nullptr};
    QApplication application(qtArgc, qtArgv);
    mark("application");
    PaintWatch watch(programMode);
    QTimer::singleShot(std::chrono::seconds(60), [] {
        std::printf("timeout\n");
        finish(1);
    });
    const int status = programMode ? program(application, watch, argv[2]) : bare(application, watch);
    finish(status);
}
