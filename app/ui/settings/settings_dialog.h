#pragma once
// The settings dialog "Make Veltrano yours": shows a SettingsState and
// forwards the user's actions to it. A modal dialog on windows from 700
// logical pixels, else a page over the whole window; the storage entry
// opens the device storage screen through a door (disabled without one).
//
// Object names: "settingsDialog", "senderName", "signature",
// "signatureSyncNote", "colorChoice", "themeDescription", "strengthLabel",
// "strength", "dark", "compact", "nameSyncNote", "deviceStorage",
// "settingsStatus", "cancel", "saveSettings".

#include "ui/settings/settings_state.h"

#include <QCoroTask>
#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;

namespace veltrano::ui {

// Pushes the device storage screen over the dialog and waits until it
// closes; empty while there is no storage screen.
using StorageDoor = std::function<QCoro::Task<void>(QWidget *over)>;

class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kDialogFromWidth = 700;
    static constexpr int kContentWidth = 540;

    SettingsDialog(SettingsInputs inputs, bool fullScreen, StorageDoor storage, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    SettingsState &state() { return *_state; }
    bool saved() const { return _saved; }

private:
    void refresh();
    QCoro::Task<void> saveAndClose();
    QCoro::Task<void> openStorage();

    SettingsState *_state;
    StorageDoor _storage;
    bool _saved = false;
    QLineEdit *_name;
    QPlainTextEdit *_signature;
    QLabel *_signatureSync;
    QComboBox *_choice;
    QLabel *_description;
    QLabel *_strengthLabel;
    QSlider *_strength;
    QCheckBox *_dark;
    QCheckBox *_compact;
    QLabel *_nameSync;
    QPushButton *_deviceStorage;
    QLabel *_status;
    QPushButton *_cancel;
    QPushButton *_save;
};

// Shows the dialog (or page) over `context` and waits until it closes: true
// after a successful save, nothing when it was cancelled or dismissed.
QCoro::Task<std::optional<bool>> showClientSettings(QWidget *context, SettingsInputs inputs, StorageDoor storage);

} // namespace veltrano::ui
