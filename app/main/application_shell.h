#pragma once
// The application shell inside the host's container: one root screen at a
// time. Installing a root replaces the previous one, which is hidden at once
// and deleted from the event loop (the replacement may be asked for from a
// handler of the very screen being replaced).
//
// The shell's settings as they apply to Qt Widgets: the root's window title
// ("Veltrano" for the workspace, "" after a storage failure; the host's
// window keeps its own title), the bundled Inter font on the root and what
// it contains, and en_US as the only locale (set by prepareProcess()). The
// theme follows the system through Qt's own palette.

#include <QPointer>
#include <QString>
#include <QWidget>

namespace veltrano {

class ApplicationShell {
public:
    // The container must outlive the shell.
    explicit ApplicationShell(QWidget *container) : _container(container) {}

    // Once per process: the en_US locale, and the bundled fonts begun on a
    // worker thread (install() waits for them). Throws StateError without a
    // QApplication.
    static void prepareProcess();

    // Makes `root` (whose parent becomes the container) the only screen.
    void install(QWidget *root, const QString &title);
    QWidget *root() const { return _root; }
    QWidget *container() const { return _container; }

private:
    QPointer<QWidget> _container;
    QPointer<QWidget> _root;
};

} // namespace veltrano
