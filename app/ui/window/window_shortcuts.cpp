/*
 * Routes key presses for the mail window through an application-wide event filter into handle(),
 * which tests the shortcuts in a fixed order and consumes a key only when one applies. The
 * constructor installs the filter and the destructor removes it. Any event that is not a key
 * press, or that is aimed at another window, passes on. handle() reads the window's state,
 * workspace and doors fresh on each press, and textEditingActive() decides whether Delete belongs
 * to a text field instead.
 */
#include "ui/window/window_shortcuts.h"

#include "core/async/spawn.h"
#include "ui/window/list_column.h"
#include "ui/window/mail_window.h"
#include "ui/workspace/mail_window_state.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace veltrano::ui {

// With the window as its QObject parent, the filter is destroyed with the window.
WindowShortcuts::WindowShortcuts(MailWindow &window) : QObject(&window), _window(window)
{
    qApp->installEventFilter(this);
}

WindowShortcuts::~WindowShortcuts()
{
    // The application object may already be gone during shutdown.
    if (qApp)
        qApp->removeEventFilter(this);
}

bool WindowShortcuts::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    // Watched objects that are not widgets give null here, and their events pass on.
    auto *widget = qobject_cast<QWidget *>(watched);
    // Keys typed into another window are not ours.
    if (!widget || widget->window() != _window.window())
        return false;
    // Returning true stops the event, so the focused control never sees a handled key.
    return handle(static_cast<const QKeyEvent &>(*event));
}

bool WindowShortcuts::textEditingActive()
{
    // The walk goes from the focus widget up through its parents, so focus inside an editor's
    // child widget still counts. The nearest recognised ancestor decides: a read-only line edit
    // returns false even inside an editable one, and no focus widget gives false.
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (auto *line = qobject_cast<QLineEdit *>(w))
            return !line->isReadOnly();
        if (auto *text = qobject_cast<QTextEdit *>(w))
            return !text->isReadOnly();
        if (auto *plain = qobject_cast<QPlainTextEdit *>(w))
            return !plain->isReadOnly();
        if (qobject_cast<QAbstractSpinBox *>(w))
            return true;
        if (auto *combo = qobject_cast<QComboBox *>(w); combo && combo->isEditable())
            return true;
    }
    return false;
}

bool WindowShortcuts::handle(const QKeyEvent &event)
{
    // handle() is public and can be called directly, so it checks the event type again here.
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat())
        return false;
    if (!_window.isVisible() || !_window.isTopMost())
        return false;
    MailWindowState &state = _window.state();
    WorkspaceState &w = state.workspace();
    const WindowDoors &doors = _window.doors();
    const bool control = event.modifiers().testFlag(Qt::ControlModifier);
    const bool busy = w.busy();
    const int key = event.key();

    // Ctrl+N is consumed even while busy or without a compose door, so it never reaches the
    // focused control. The empty request starts a new message.
    if (control && key == Qt::Key_N) {
        if (!busy && doors.compose)
            doors.compose({});
        return true;
    }
    if (control && key == Qt::Key_F) {
        _window.listColumn().searchBox().setFocus(Qt::ShortcutFocusReason);
        return true;
    }
    if (key == Qt::Key_F5) {
        // The pull is spawned and not awaited, so handle() returns at once.
        if (!busy)
            async::spawn(w.periodicMailRefresh().pull());
        return true;
    }
    // Without an open message, Ctrl+R falls through and returns false. Adding Shift turns the
    // reply into reply-all.
    if (control && key == Qt::Key_R && w.workspaceReading().openedMessage()) {
        if (!busy && doors.compose)
            doors.compose({.reply = *w.workspaceReading().openedMessage(),
                           .replyAll = event.modifiers().testFlag(Qt::ShiftModifier)});
        return true;
    }
    // The open drawer lies over the page: Escape closes it and nothing else.
    if (key == Qt::Key_Escape && _window.drawerOpen()) {
        _window.openDrawer(false);
        return true;
    }
    // Escape peels one layer per press, in order: drawer, then selection, then the open message,
    // then the search text.
    if (key == Qt::Key_Escape && w.mailboxView().selectionMode()) {
        state.messageListState().cancelSelection();
        return true;
    }
    if (key == Qt::Key_Escape && w.workspaceReading().openedMessage()) {
        state.messageReader().closeMessage();
        return true;
    }
    // Delete is left to an editable field that has focus.
    if (key == Qt::Key_Delete && !textEditingActive() &&
        (w.mailboxView().selectionMode() || w.workspaceReading().openedMessage())) {
        if (!busy)
            async::spawn(state.messageActions().deleteFromKeyboard());
        return true;
    }
    // What a search field does on the desktop: Escape empties it.
    QLineEdit &search = _window.listColumn().searchBox();
    // Escape in an empty search box is not consumed and travels on.
    if (key == Qt::Key_Escape && search.hasFocus() && !search.text().isEmpty()) {
        search.clear();
        return true;
    }
    return false;
}

} // namespace veltrano::ui
