#pragma once
// The production SecureStore: the operating system's keychain (KeychainSlots)
// under the service name "veltrano", with values chunked as every SecureStore.

#include "platform/chunked_secure_store.h"
#include "platform/keychain_slots.h"

namespace veltrano {

class KeychainSecureStore : public ChunkedSecureStore {
public:
    explicit KeychainSecureStore(QString service = QStringLiteral("veltrano"),
                                 std::chrono::milliseconds timeout = KeychainSlots::kDefaultTimeout)
        : ChunkedSecureStore(std::make_unique<KeychainSlots>(std::move(service), timeout))
    {
    }
};

} // namespace veltrano
