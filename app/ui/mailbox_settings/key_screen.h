#pragma once
// "Connect mailbox settings": sets up, shares (QR), backs up and restores
// the account's mailbox key. Shows a MailboxKeyState and forwards actions.

#include "platform/file_dialogs.h"
#include "ui/mailbox_settings/mailbox_key_state.h"

#include <QWidget>

class QVBoxLayout;

namespace veltrano::mailbox_settings {

class PageFrame;

class KeyScreen : public QWidget {
    Q_OBJECT
public:
    KeyScreen(MailboxKeyState &state, FileDialogs &fileDialogs, PageFrame &page);

private:
    void rebuild();
    void share();
    QCoro::Task<void> backup(bool restoreMode);

    MailboxKeyState &_state;
    FileDialogs &_fileDialogs;
    PageFrame &_page;
    QVBoxLayout *_layout = nullptr;
};

// Opens the key screen over `context` and returns when it closes: true
// through "Continue to settings", nothing otherwise.
QCoro::Task<std::optional<bool>> showKeyScreen(QWidget *context, MailboxKeySetup setup, FileDialogs &fileDialogs,
                                               Clock &clock = Clock::system());

} // namespace veltrano::mailbox_settings
