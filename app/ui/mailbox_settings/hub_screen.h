#pragma once
// "Mailbox settings sync": the hub of one account's mailbox settings. Shows
// whether the signature and the sender name are synchronised and leads to
// the key screen and the two sync pages; rebuilt whenever a page it opened
// closes.

#include "platform/file_dialogs.h"
#include "sync/mailbox_key/mailbox_key_setup.h"
#include "sync/settings_sync/imap_settings_sync.h"
#include "sync/settings_sync/imap_signature_sync.h"
#include "ui/mailbox_settings/mailbox_settings_inputs.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace veltrano::mailbox_settings {

class HubScreen : public QWidget {
    Q_OBJECT
public:
    HubScreen(MailboxKeySetup setup, ImapSignatureSync signatureSync, ImapSettingsSync settingsSync,
              FileDialogs &fileDialogs, Clock &clock, QWidget *parent);

    // The subtitle of a sync's entry.
    static QString syncSubtitle(bool enabled);

private:
    void rebuild();
    void entry(const QString &title, const QString &subtitle, const QString &objectName,
               std::function<QCoro::Task<void>()> open);
    // Opens a page and rebuilds once it closed.
    QCoro::Task<void> open(std::function<QCoro::Task<void>()> page);

    MailboxKeySetup _setup;
    ImapSignatureSync _signatureSync;
    ImapSettingsSync _settingsSync;
    FileDialogs &_fileDialogs;
    Clock &_clock;
    QVBoxLayout *_layout = nullptr;
};

// The workspace's mailbox-settings entry for one account. Without a key on
// this device it opens the key screen first and stops when there is still
// none after it; with a key it shows the hub. Returns when the screens are
// closed. The workspace pauses its own periodic sync around this call.
QCoro::Task<void> showMailboxSettings(QWidget *context, MailboxSettingsInputs inputs);

// The hub alone, for an account whose key `keyText` this device holds: opens
// the two synchronisations under it and shows the hub until it closes.
QCoro::Task<void> showMailboxHub(QWidget *context, MailboxSettingsInputs inputs, QString keyText);

} // namespace veltrano::mailbox_settings
