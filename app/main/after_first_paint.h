#pragma once
// Runs an action once the host's window has been drawn: the application's
// start-up, which opens the local data and talks to the keyring, need not
// hold back the window's first frame. The action runs from the event loop
// after the widget's first paint has been delivered, or when `deadline`
// passes without one (a window started minimised, or on no screen), so a
// window that is never drawn does not keep start-up waiting. It runs at
// most once, and not at all when the widget is destroyed first.

#include <QWidget>

#include <chrono>
#include <functional>

namespace veltrano {

void runAfterFirstPaint(QWidget *widget, std::function<void()> action, std::chrono::milliseconds deadline);

} // namespace veltrano
