#pragma once
// The base of the mailbox-settings screen states: one action at a time
// ("busy": action buttons disabled, a progress bar, leaving refused), and
// the status sentence a failed action leaves. Failures never escape an
// action; the screen's kinds of sentence decide what the user reads.

#include "ui/mailbox_settings/screen_failures.h"

#include <QCoroTask>
#include <QObject>

#include <exception>
#include <functional>
#include <optional>

namespace veltrano::mailbox_settings {

// What an action ended with (QCoro tasks cannot carry an exception_ptr
// itself as their value).
struct ActionEnd {
    std::exception_ptr failure; // null after a success
};

class BusyState : public QObject {
    Q_OBJECT
public:
    bool busy() const { return _busy; }
    bool canLeave() const { return !_busy; }
    const std::optional<QString> &statusMessage() const { return _statusMessage; }
    // What the running action waits for, said beside the progress bar.
    const QString &busyText() const { return _busyText; }

Q_SIGNALS:
    void changed();

protected:
    // A state that starts busy says `busyText` until its first action.
    BusyState(bool startsBusy, ShownKinds shown, QString fallback, QObject *parent, QString busyText = {});

    // Busy, the status cleared; then the action; a failure becomes the
    // status sentence; busy ends. Returns the failure (null after a
    // success), also when the state was destroyed meanwhile, so callers test
    // their own guard before touching members. `waitingFor` is the busy text
    // while it runs.
    QCoro::Task<ActionEnd> runBusy(std::function<QCoro::Task<void>()> action, QString waitingFor = {});
    void setStatus(QString sentence) { _statusMessage = std::move(sentence); }

private:
    bool _busy;
    ShownKinds _shown;
    QString _fallback;
    std::optional<QString> _statusMessage;
    QString _busyText;
};

} // namespace veltrano::mailbox_settings
