#pragma once
// Named secrets in the operating system's secure storage.
// Implementations: KeychainSecureStore (production) and MemorySecureStore
// (tests), both ChunkedSecureStore, which splits long values over several
// slots (chunked_secure_store.h).

#include <QCoroTask>
#include <QString>

#include <optional>

namespace veltrano {

class SecureStore {
public:
    virtual ~SecureStore() = default;
    // A missing value reads as nullopt.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // Removing a missing value is not a failure.
    virtual QCoro::Task<void> remove(QString key) = 0;
};

} // namespace veltrano
