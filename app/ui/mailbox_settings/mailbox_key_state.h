#pragma once
// The key screen ("Connect mailbox settings") without widgets: the key
// stored on this device as last read, whether an action runs, whether the
// first read failed, and the status sentence. Every action runs through one
// busy wrapper that turns its failure into the status sentence; nothing
// escapes.

#include "platform/clock.h"
#include "ui/mailbox_settings/busy_state.h"
#include "sync/mailbox_key/mailbox_key_setup.h"

#include <QCoroTask>
#include <optional>

namespace veltrano::mailbox_settings {

class MailboxKeyState : public BusyState {
    Q_OBJECT
public:
    // The clock dates the QR invitation; it must outlive the state.
    explicit MailboxKeyState(MailboxKeySetup setup, Clock &clock = Clock::system(), QObject *parent = nullptr);

    const MailboxKeySetup &setup() const { return _setup; }
    const std::optional<ImapExperiment> &mailboxKey() const { return _mailboxKey; }
    bool readFailed() const { return _readFailed; }

    QString email() const { return _setup.account().email(); }
    QString introduction() const;
    // Shown with a stored key.
    QString readyText() const;
    // Without a key: the set-up button, or the sentence that replaces it.
    bool offersSetUp() const { return !_managed; }
    bool setUpEnabled() const { return !busy() && !_readFailed; }
    bool restoreEnabled() const { return !busy() && !_readFailed; }
    bool keyActionsEnabled() const { return !busy(); }

    // The first read when the screen opens.
    QCoro::Task<void> open();
    // "Set up on this device".
    QCoro::Task<void> setUp();
    // After the key backup screen closed.
    QCoro::Task<void> reread();
    // The invitation the QR dialog shows: the key JSON with "expires" set
    // from now. Only the QR dialog may show it.
    QString invitation() const;

    static QString fallbackSentence();

private:
    QCoro::Task<void> readKey(bool firstRead);

    MailboxKeySetup _setup;
    Clock *_clock;
    bool _managed;
    std::optional<ImapExperiment> _mailboxKey;
    bool _readFailed = false;
};

} // namespace veltrano::mailbox_settings
