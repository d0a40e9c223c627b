#pragma once
// The offline mailbox cache's key in secure storage, under
// "veltrano.mail-cache-key.v1". Stateless: every call goes to the store. The
// text format of the value (base64 of a 256-bit key) belongs to the cache;
// the vault neither checks nor changes it.

#include "platform/secure_store.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace veltrano {

class MailCacheVault {
public:
    static constexpr char16_t kKey[] = u"veltrano.mail-cache-key.v1";

    // The store must outlive the vault and its calls.
    explicit MailCacheVault(SecureStore &store) : _store(&store) {}

    // The stored text, or nothing when the key is absent. Secure-storage
    // failures pass on.
    QCoro::Task<std::optional<QString>> read() const;
    // Replaces the stored text.
    QCoro::Task<void> write(QString value) const;

private:
    SecureStore *_store;
};

} // namespace veltrano
