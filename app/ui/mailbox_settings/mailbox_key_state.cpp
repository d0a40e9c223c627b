/*
 * Holds the key screen's state: the mailbox key read through MailboxKeySetup, whether the first
 * read failed, and texts that depend on how the account signs in. It starts busy with the reading
 * text, so the actions stay disabled until open() finishes its first read. open() and reread()
 * share readKey, which runs through runBusy. setUp() creates a key only when idle, after a first
 * read that succeeded, and while there is no key. Failures become status sentences with
 * ShownKinds::state and the fallback sentence.
 */
#include "ui/mailbox_settings/mailbox_key_state.h"


#include <QPointer>

namespace veltrano::mailbox_settings {

namespace {

QString readingText() { return QStringLiteral("Reading the mailbox key…"); }

} // namespace

MailboxKeyState::MailboxKeyState(MailboxKeySetup setup, Clock &clock, QObject *parent)
    : BusyState(true, ShownKinds::state, fallbackSentence(), parent, readingText()), _setup(std::move(setup)), _clock(&clock), _managed(_setup.hasManagedSettings())
{
}

QString MailboxKeyState::fallbackSentence()
{
    return QStringLiteral("Setup could not finish. Check the mailbox, QR expiry and device secure storage. Existing "
                          "keys have not been intentionally replaced.");
}

QString MailboxKeyState::introduction() const
{
    // OAuth2 accounts get the QR and backup wording; every other kind of sign-in gets the
    // same-password wording.
    if (_setup.account().authentication() == MailAuthentication::oauth2)
        return QStringLiteral("Veltrano keeps signatures and sender names encrypted in this mailbox. The first Microsoft "
                              "device sets them up automatically. A later device connects once by QR or encrypted key "
                              "backup. Appearance stays on each device.");
    return QStringLiteral("Veltrano normally connects encrypted signatures and sender names automatically when you sign "
                          "in to this mailbox with the same password on each device. Appearance stays on each device. "
                          "This page is for recovery or manual connection.");
}

QString MailboxKeyState::readyText() const
{
    if (_setup.account().authentication() == MailAuthentication::oauth2)
        return QStringLiteral("Encrypted mailbox settings are ready on this device. Use its QR or encrypted key backup "
                              "once to connect another Microsoft device.");
    return QStringLiteral("Encrypted mailbox settings are ready on this device. Normal devices using the same mailbox "
                          "password connect automatically.");
}

QString MailboxKeyState::invitation() const
{
    // With no key the invitation is empty; with a key it is encoded against the given clock.
    return _mailboxKey ? _mailboxKey->encodeInvitation(*_clock) : QString();
}

QCoro::Task<void> MailboxKeyState::readKey(bool firstRead)
{
    const QPointer<MailboxKeyState> guard(this);
    auto running = runBusy([this, guard, firstRead]() -> QCoro::Task<void> {
        // The setup is copied into a local, so the read does not go through a member of a state
        // that may be destroyed.
        const MailboxKeySetup setup = _setup;
        try {
            auto reading = setup.read();
            std::optional<ImapExperiment> key = co_await std::move(reading);
            // An absent result also replaces the previous key, so a reread can clear it.
            if (guard)
                _mailboxKey = std::move(key);
        } catch (...) {
            // Only a failure of the first read sets _readFailed. The failure is rethrown so
            // runBusy still turns it into the status sentence.
            if (guard && firstRead)
                _readFailed = true;
            throw;
        }
    }, readingText());
    co_await std::move(running);
}

QCoro::Task<void> MailboxKeyState::open()
{
    auto reading = readKey(true);
    co_await std::move(reading);
}

QCoro::Task<void> MailboxKeyState::reread()
{
    auto reading = readKey(false);
    co_await std::move(reading);
}

QCoro::Task<void> MailboxKeyState::setUp()
{
    // After a failed first read it is unknown whether a key exists, so no new key is created then;
    // nor while busy or when a key is present.
    if (busy() || _readFailed || _mailboxKey)
        co_return;
    const QPointer<MailboxKeyState> guard(this);
    auto running = runBusy([this, guard]() -> QCoro::Task<void> {
        const MailboxKeySetup setup = _setup;
        auto creating = setup.create();
        ImapExperiment key = co_await std::move(creating);
        // The new key is stored only if the state still exists.
        if (guard)
            _mailboxKey = std::move(key);
    }, QStringLiteral("Setting up the mailbox key…"));
    co_await std::move(running);
}

} // namespace veltrano::mailbox_settings
