#pragma once
// What a dialog takes from the widget it is asked from when the coroutine
// that awaits it owns it (no parent widget, so no widget's destruction can
// delete it while it is awaited): that widget's font, and that widget's
// window as its transient parent.
//
// The transient parent is what centres the dialog over that window when it
// opens, and what a window manager places and stacks it by. Without one, Qt
// centres the dialog on the screen, and on X11 marks it transient for the
// program's hidden 1×1 client-leader window, which no window manager can
// place it by.

class QDialog;
class QWidget;

namespace veltrano::ui {

// Call before the dialog shows. Without `near`, or while `near`'s window has
// never been shown, the dialog keeps no window of its own.
void lendWindow(QDialog &dialog, const QWidget *near);

} // namespace veltrano::ui
