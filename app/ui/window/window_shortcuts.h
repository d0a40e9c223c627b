#pragma once
// The mail window's keyboard shortcuts, in one application-level filter
// that sees every key before the focused control. A key acts only when the
// workspace is on screen and top-most (no dialog, menu or page above it),
// and only on a first press, never on auto-repeat. Delete is left to a
// focused text field.

#include <QObject>

class QKeyEvent;

namespace veltrano::ui {

class MailWindow;

class WindowShortcuts : public QObject {
    Q_OBJECT

public:
    // Installs itself on the application.
    explicit WindowShortcuts(MailWindow &window);
    ~WindowShortcuts() override;

    // Whether the key was acted on (it then goes no further).
    bool handle(const QKeyEvent &event);
    // The focus is in an editable text field or inside one.
    static bool textEditingActive();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MailWindow &_window;
};

} // namespace veltrano::ui
