#include "ui/dialog_window.h"

#include <QDialog>
#include <QWindow>

namespace veltrano::ui {

void lendWindow(QDialog &dialog, const QWidget *near)
{
    if (!near)
        return;
    dialog.setFont(near->font());
    QWindow *over = near->window()->windowHandle();
    if (!over)
        return;
    // The dialog's own QWindow exists only once it is created; it carries
    // the transient parent through show.
    dialog.winId();
    dialog.windowHandle()->setTransientParent(over);
}

} // namespace veltrano::ui
