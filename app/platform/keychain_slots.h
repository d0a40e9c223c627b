#pragma once
// Slots in the operating system's keychain through QtKeychain: the Secret
// Service on Linux, the credential store on Windows, the keychain on macOS.
// Entries live under one service name with the slot name as their key and
// the text as their secret. The insecure plain-file fallback stays off.
//
// Every job has a deadline. A job that misses it is left to finish on its
// own and delete itself, because the backend may still answer it. Any job
// may make the keychain ask its user for a password (a locked or new
// keyring), so the deadline is the time a person needs to answer, not the
// time a backend needs.

#include "platform/secure_slots.h"

#include <chrono>

namespace veltrano {

class KeychainSlots : public SecureSlots {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{300'000};

    explicit KeychainSlots(QString service = QStringLiteral("veltrano"),
                           std::chrono::milliseconds timeout = kDefaultTimeout);

    // Failures are Failure with a plain sentence; a missing entry reads as
    // nullopt and removing one succeeds.
    QCoro::Task<std::optional<QString>> readSlot(QString name) override;
    QCoro::Task<void> writeSlot(QString name, QString text) override;
    QCoro::Task<void> removeSlot(QString name) override;

private:
    QString _service;
    std::chrono::milliseconds _timeout;
};

} // namespace veltrano
