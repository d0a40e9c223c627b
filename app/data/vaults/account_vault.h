#pragma once
// The account list, credentials included, in secure storage under
// "veltrano.accounts.v1": the JSON array of every account's form with
// credentials, in list order. An absent key means no accounts.
//
// The stored value is one entry shared by every process of the user, read
// and written whole. Within this process every vault operation takes one
// process-wide asynchronous lock, and update() holds it across its read and
// its write, so two flows that each change one account cannot lose each
// other's change. Across processes the last write still wins.

#include "core/async/async_mutex.h"
#include "domain/client_account.h"
#include "platform/secure_store.h"

#include <QCoroTask>
#include <QList>

#include <functional>

namespace veltrano {

class AccountVault {
public:
    static constexpr char16_t kKey[] = u"veltrano.accounts.v1";

    // The store must outlive the vault and its calls.
    explicit AccountVault(SecureStore &store) : _store(&store) {}

    // The accounts in stored order; empty when the key is absent. A value
    // that is not a JSON array of account objects fails the whole read
    // (FormatError or TypeError); nothing is repaired. Secure-storage
    // failures pass on.
    QCoro::Task<QList<ClientAccount>> read() const;

    // Replaces the stored list as a whole.
    QCoro::Task<void> write(QList<ClientAccount> accounts) const;

    // Reads the list, applies `change` and writes the result, with no other
    // vault operation of this process in between. Returns what was written.
    // Pass `change` as a named variable when awaiting: GCC 12 destroys some
    // temporaries in a co_await operand twice.
    // A failure of the read, of `change` or of the write leaves the stored
    // list as it was.
    using Change = std::function<QList<ClientAccount>(QList<ClientAccount>)>;
    QCoro::Task<QList<ClientAccount>> update(Change change) const;

private:
    static async::AsyncMutex &processLock();
    QCoro::Task<QList<ClientAccount>> readUnlocked() const;
    QCoro::Task<void> writeUnlocked(const QList<ClientAccount> &accounts) const;

    SecureStore *_store;
};

} // namespace veltrano
