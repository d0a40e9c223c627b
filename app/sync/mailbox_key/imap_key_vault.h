#pragma once
// The secure-storage slots of each account's mailbox key: one slot per
// account, "veltrano.imap-experiment.v1:" + account id, holding the key JSON
// (without "expires"). Start-up builds one and hands it to the mail
// workspace. The slot has no lock of its own: the writers run inside the
// operation gate.

#include "platform/secure_store.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace veltrano {

class ImapKeyVault {
public:
    static constexpr char16_t kSlotPrefix[] = u"veltrano.imap-experiment.v1:";

    // The store must outlive the vault and its calls.
    explicit ImapKeyVault(SecureStore &store) : _store(&store) {}

    SecureStore &store() const { return *_store; }

    // The slot name of an account; the account backup screen reads, writes
    // and removes the slot directly under it.
    static QString slotKey(const QString &accountId) { return QString::fromUtf16(kSlotPrefix) + accountId; }

    // The stored key text, or nothing when the slot is empty.
    QCoro::Task<std::optional<QString>> read(QString accountId) const
    {
        return _store->read(slotKey(accountId));
    }
    // Replaces the slot.
    QCoro::Task<void> write(QString accountId, QString text) const
    {
        return _store->write(slotKey(accountId), std::move(text));
    }

private:
    SecureStore *_store;
};

} // namespace veltrano
