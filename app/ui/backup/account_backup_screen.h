#pragma once
// The account backup page: shows an AccountBackupState and forwards the
// user's actions to it. While the state is busy every control is disabled
// and the page refuses to close (closeRequested() is then ignored).
//
// Object names: "accountBackupScreen", "backButton", "backUpMode",
// "importMode", "modeText", "chooseFile", "fileName", "passphrase",
// "confirmation", "passphraseCount", "confirmationCount", "submit", "progress", "status".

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
    // The field with its label above and its character counter below, in
    // a box of their own.
    static QWidget *passphraseField(const QString &label, QLineEdit *&field, QLabel *&count, QWidget *parent);

    AccountBackupState *_state;
    QToolButton *_back;
    QPushButton *_backUpMode;
    QPushButton *_importMode;
    QLabel *_modeText;
    QPushButton *_chooseFile;
    QLabel *_fileName;
    QLineEdit *_passphrase;
    QLabel *_passphraseCount;
    QLineEdit *_confirmation;
    QWidget *_confirmationBox;
    QLabel *_confirmationCount;
    QPushButton *_submit;
    QProgressBar *_progress;
    QLabel *_status;
};

} // namespace veltrano::ui
