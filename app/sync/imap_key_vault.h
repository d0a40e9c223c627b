#pragma once
// The secure-storage slots of each account's mailbox key. Start-up builds
// one and hands it to the mail workspace; the mailbox-key subsystem adds its
// reads and writes here.

#include "platform/secure_store.h"

namespace veltrano {

class ImapKeyVault {
public:
    // The store must outlive the vault and its calls.
    explicit ImapKeyVault(SecureStore &store) : _store(&store) {}

    SecureStore &store() const { return *_store; }

private:
    SecureStore *_store;
};

} // namespace veltrano
