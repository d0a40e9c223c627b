#pragma once
// "Back up shared key" / "Restore shared key": shows a KeyBackupState. The
// two passphrase fields are the only place the passphrases are typed; they
// are emptied after a restore or a saved backup and when the screen closes.

#include "platform/file_dialogs.h"
#include "ui/mailbox_settings/key_backup_state.h"

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace veltrano::mailbox_settings {

class KeyBackupScreen : public QWidget {
    Q_OBJECT
public:
    KeyBackupScreen(KeyBackupState &state, QWidget *parent);
    ~KeyBackupScreen() override;

private:
    void refresh();
    QLineEdit *passphraseField(const QString &placeholder, const QString &objectName);

    KeyBackupState &_state;
    QPushButton *_choose = nullptr;
    QLabel *_fileName = nullptr;
    QLineEdit *_passphrase = nullptr;
    QLineEdit *_confirmation = nullptr;
    QPushButton *_submit = nullptr;
    QWidget *_progress = nullptr;
    QString _progressText; // what _progress says it waits for
    QLabel *_status = nullptr;
};

// Opens the screen over `context` and returns when it closes.
QCoro::Task<void> showKeyBackupScreen(QWidget *context, MailboxKeySetup setup, bool restoreMode,
                                      FileDialogs &fileDialogs);

} // namespace veltrano::mailbox_settings
