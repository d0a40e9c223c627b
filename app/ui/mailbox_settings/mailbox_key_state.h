#pragma once
// The key screen ("Connect mailbox settings") without widgets: the key
// stored on this device as last read, whether an action runs, whether the
// first read failed, and the status sentence. Every action runs through one
// busy wrapper that turns its failure into the status sentence; nothing
// escapes.

#include "platform/clock.h"
#include "sync/mailbox_key/mailbox_key_setup.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <optional>

namespace veltrano::mailbox_settings {

class MailboxKeyState : public QObject {
    Q_OBJECT
public:
    // The clock dates the QR invitation; it must outlive the state.
    explicit MailboxKeyState(MailboxKeySetup setup, Clock &clock = Clock::system(), QObject *parent = nullptr);

    const MailboxKeySetup &setup() const { return _setup; }
    const std::optional<ImapExperiment> &mailboxKey() const { return _mailboxKey; }
    bool busy() const { return _busy; }
    bool readFailed() const { return _readFailed; }
    const std::optional<QString> &statusMessage() const { return _statusMessage; }

    QString email() const { return _setup.account().email(); }
    QString introduction() const;
    // Shown with a stored key.
    QString readyText() const;
    // Without a key: the set-up button, or the sentence that replaces it.
    bool offersSetUp() const { return !_managed; }
    bool setUpEnabled() const { return !_busy && !_readFailed; }
    bool restoreEnabled() const { return !_busy && !_readFailed; }
    bool keyActionsEnabled() const { return !_busy; }
    // The screen cannot be left while an action runs.
    bool canLeave() const { return !_busy; }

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

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> readKey(bool firstRead);

    MailboxKeySetup _setup;
    Clock *_clock;
    bool _managed;
    std::optional<ImapExperiment> _mailboxKey;
    bool _busy = true;
    bool _readFailed = false;
    std::optional<QString> _statusMessage;
};

} // namespace veltrano::mailbox_settings
