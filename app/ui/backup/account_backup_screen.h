#pragma once
// The account backup page: shows an AccountBackupState and forwards the
// user's actions to it. While the state is busy every control is disabled
// and the page refuses to close (closeRequested() is then ignored).
//
// Object names: "accountBackupScreen", "backButton", "backUpMode",
// "importMode", "modeText", "chooseFile", "fileName", "passphrase",
// "confirmation", "submit", "progress", "status".

#include "ui/backup/account_backup_state.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace veltrano::ui {

class AccountBackupScreen : public QWidget {
    Q_OBJECT

public:
    explicit AccountBackupScreen(AccountBackupInputs inputs, QWidget *parent = nullptr);
    ~AccountBackupScreen() override;

    AccountBackupState &state() { return *_state; }
    // Back navigation: emits closed() unless an action runs.
    void requestClose();

Q_SIGNALS:
    void closed();

private:
    void refresh();
    static QLineEdit *passphraseField(const QString &label, QWidget *parent);

    AccountBackupState *_state;
    QToolButton *_back;
    QPushButton *_backUpMode;
    QPushButton *_importMode;
    QLabel *_modeText;
    QPushButton *_chooseFile;
    QLabel *_fileName;
    QLineEdit *_passphrase;
    QLineEdit *_confirmation;
    QPushButton *_submit;
    QProgressBar *_progress;
    QLabel *_status;
};

} // namespace veltrano::ui
