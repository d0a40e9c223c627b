#pragma once
// The only screen after start-up could not open the local stores: what went
// wrong in plain words, Retry, and, when the key is unavailable or the
// storage is damaged, Reset local copy. The behaviour is the model's; this
// widget lays it out and forwards clicks.
//
// Object names: "localStorageFailureScreen", "failureHeading",
// "failureExplanation", "resetFailureText", "retryButton", "resetButton",
// "busyIndicator".

#include "ui/local_storage_failure_model.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace veltrano {

class LocalStorageFailureScreen : public QWidget {
    Q_OBJECT

public:
    LocalStorageFailureScreen(LocalStorageFailure failure, ConfirmDialogs &dialogs,
                              LocalStorageFailureModel::Actions actions, QWidget *parent = nullptr);

    LocalStorageFailureModel &model() { return *_model; }

private:
    void refresh();

    LocalStorageFailureModel *_model;
    QLabel *_resetFailure;
    QPushButton *_retry;
    QPushButton *_reset;
    QProgressBar *_busy;
};

} // namespace veltrano
