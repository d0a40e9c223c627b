/*
 * Serialises every vault operation in this process behind one static asynchronous mutex. The
 * public methods take it once and call the Unlocked helpers, which do not take it themselves, so
 * update() reads and writes under a single hold.
 */
#include "data/vaults/account_vault.h"

#include "core/json.h"

namespace veltrano {

async::AsyncMutex &AccountVault::processLock()
{
    // A function-local static gives one mutex shared by every AccountVault instance in the
    // process, created on first use.
    static async::AsyncMutex lock;
    return lock;
}

QCoro::Task<QList<ClientAccount>> AccountVault::read() const
{
    const async::AsyncMutex::Lock lock = co_await processLock().lock();
    co_return co_await readUnlocked();
}

QCoro::Task<void> AccountVault::write(QList<ClientAccount> accounts) const
{
    const async::AsyncMutex::Lock lock = co_await processLock().lock();
    co_await writeUnlocked(accounts);
}

QCoro::Task<QList<ClientAccount>> AccountVault::update(Change change) const
{
    const async::AsyncMutex::Lock lock = co_await processLock().lock();
    // If change throws, writeUnlocked is never reached, and the lock is released as the guard
    // unwinds.
    QList<ClientAccount> accounts = change(co_await readUnlocked());
    co_await writeUnlocked(accounts);
    co_return accounts;
}

QCoro::Task<QList<ClientAccount>> AccountVault::readUnlocked() const
{
    const QString key = QString::fromUtf16(kKey);
    const std::optional<QString> stored = co_await _store->read(key);
    QList<ClientAccount> accounts;
    if (!stored)
        co_return accounts;
    const json::Json value = json::parse(*stored);
    // Elements are appended in array order, and the first one fromJson rejects ends the read with
    // no partial list returned.
    for (const json::Json &account : json::asArray(value))
        accounts.append(ClientAccount::fromJson(account));
    co_return accounts;
}

QCoro::Task<void> AccountVault::writeUnlocked(const QList<ClientAccount> &accounts) const
{
    json::Json array = json::Json::array();
    for (const ClientAccount &account : accounts)
        array.push_back(account.toJson(true));
    const QString key = QString::fromUtf16(kKey);
    const QString text = json::dumpText(array);
    co_await _store->write(key, text);
}

} // namespace veltrano
