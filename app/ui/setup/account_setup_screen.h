#pragma once
// The account setup screen: shows an AccountSetupState and forwards the
// user's actions to it. Every text field is named "account-" + its label;
// the Google button "google-sign-in", the privacy button
// "google-privacy-notice" and the Yahoo row "yahoo-app-password-help".
// Other object names: "accountSetupTitle", "account-find-settings",
// "account-password-visibility", "account-advanced", "account-imap-encryption",
// "account-smtp-encryption", "account-save-offline", "account-progress",
// "account-status", "account-notice", "account-cancel", "account-submit",
// and "<field name>-error" for a field's "Required".

#include "ui/setup/account_setup_state.h"

#include <QHash>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace veltrano::setup {

class AccountSetupScreen : public QWidget {
    Q_OBJECT
public:
    AccountSetupScreen(AccountSetupState &state, QWidget *parent = nullptr);
    // The password field is emptied before anything else goes.
    ~AccountSetupScreen() override;

    AccountSetupState &state() { return _state; }

private:
    QLineEdit *_field(SetupField field, QWidget *parent, QVBoxLayout *column);
    void _refresh();
    void _revealStatus();

    AccountSetupState &_state;
    QHash<SetupField, QLineEdit *> _fields;
    QHash<SetupField, QLabel *> _errors;
    QScrollArea *_scroll = nullptr;
    QPushButton *_google = nullptr;
    QPushButton *_privacy = nullptr;
    QPushButton *_find = nullptr;
    QToolButton *_eye = nullptr;
    QWidget *_yahooRow = nullptr;
    QToolButton *_advancedToggle = nullptr;
    QWidget *_advanced = nullptr;
    QComboBox *_imapEncryption = nullptr;
    QComboBox *_smtpEncryption = nullptr;
    QPushButton *_saveOffline = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_status = nullptr;
    QLabel *_notice = nullptr;
    QTimer *_noticeTimer = nullptr;
    QPushButton *_cancel = nullptr;
    QPushButton *_submit = nullptr;
    int _advancedGeneration = 0;
};

} // namespace veltrano::setup
