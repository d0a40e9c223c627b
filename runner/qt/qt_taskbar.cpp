/*
 * Forwards the title, the minimised and foreground queries and the attention requests to the Qt
 * main window.
 */
#include "qt_taskbar.h"

#include <QApplication>
#include <QWidget>

namespace veltrano::runner {

void QtTaskbar::setTitle(const std::string &title) { _window->setWindowTitle(QString::fromStdString(title)); }

bool QtTaskbar::isMinimised() const { return _window->isMinimized(); }

bool QtTaskbar::isForeground() const { return _window->isActiveWindow(); }

// With 0, the alert has no time limit.
void QtTaskbar::startFlash() { QApplication::alert(_window, 0); }

} // namespace veltrano::runner
