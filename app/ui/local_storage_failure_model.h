#pragma once
// What the local-storage failure screen says and does, without widgets.
//
// Inputs: the application-support folder (none when start-up failed before
// obtaining it) and two flags, the failure having been LocalDataKeyUnavailable
// or LocalDataCorrupt. The flags alone choose the texts; the failure's own
// sentence is never shown.
//
// States: idle -> busy (Retry, or a confirmed reset) -> replaced (start-up
// installs a new root and the screen is deleted), or, when a reset fails,
// back to idle with the reset failure text. Retry never returns to idle:
// the start-up it runs always replaces the screen.

#include "ui/confirm_dialogs.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace veltrano {

struct LocalStorageFailure {
    std::optional<QString> directory;
    bool keyUnavailable = false;
    bool corrupt = false;
};

class LocalStorageFailureModel : public QObject {
    Q_OBJECT

public:
    struct Actions {
        // Runs start-up again; it installs a new root in place of the screen.
        std::function<QCoro::Task<void>()> restart;
        // Archives the unreadable local copy of a folder.
        std::function<QCoro::Task<QString>(QString directory)> archive;
    };

    static const QString resetFailureSentence;
    static ConfirmRequest resetQuestion();

    LocalStorageFailureModel(LocalStorageFailure failure, ConfirmDialogs &dialogs, Actions actions,
                             QObject *parent = nullptr);

    QString heading() const;
    QString explanation() const;
    // Reset is offered when a flag is set and the folder is known.
    bool offersReset() const;
    bool busy() const { return _busy; }
    const std::optional<QString> &resetFailure() const { return _resetFailure; }

    // Ignored while busy; otherwise busy, and start-up runs again.
    void retry();
    // Ignored while busy or without a folder. Asks "Reset local copy?"; only
    // on "Archive and reset", and while the model still exists and is idle:
    // busy, archive, run start-up again. A failure of either, while the
    // model still exists, clears busy and sets the reset failure text.
    // `near` lends the dialog its font. Completes when the reset is over.
    QCoro::Task<void> reset(const QWidget *near);

Q_SIGNALS:
    void changed();

private:
    void setBusy(bool busy, std::optional<QString> resetFailure);

    LocalStorageFailure _failure;
    ConfirmDialogs &_dialogs;
    Actions _actions;
    bool _busy = false;
    std::optional<QString> _resetFailure;
};

} // namespace veltrano
