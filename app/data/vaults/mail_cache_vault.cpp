/*
 * Forwards reads and writes of one fixed secure-storage key to the store, building the key's
 * QString from the UTF-16 constant on each call.
 */
#include "data/vaults/mail_cache_vault.h"

namespace veltrano {

QCoro::Task<std::optional<QString>> MailCacheVault::read() const
{
    const QString key = QString::fromUtf16(kKey);
    co_return co_await _store->read(key);
}

QCoro::Task<void> MailCacheVault::write(QString value) const
{
    const QString key = QString::fromUtf16(kKey);
    co_await _store->write(key, value);
}

} // namespace veltrano
