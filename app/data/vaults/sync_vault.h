#pragma once
// The stored connection to the draft-attachment service, read from secure
// storage under "veltrano.connection.v2" (a JSON object). Stateless and read
// only: nothing in the application writes the key.

#include "data/vaults/sync_connection.h"
#include "platform/secure_store.h"

#include <QCoroTask>

#include <optional>

namespace veltrano {

class SyncVault {
public:
    static constexpr char16_t kKey[] = u"veltrano.connection.v2";

    // The store must outlive the vault and its calls.
    explicit SyncVault(SecureStore &store) : _store(&store) {}

    // Nothing when the key is absent. Otherwise the text must be a JSON
    // object (FormatError "Invalid JSON text." or TypeError) holding a
    // SyncConnection (TypeError). Secure-storage failures pass on.
    QCoro::Task<std::optional<SyncConnection>> read() const;

private:
    SecureStore *_store;
};

} // namespace veltrano
