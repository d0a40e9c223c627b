/*
 * Reads the stored text from secure storage under kKey, then parses it and turns the object into a
 * SyncConnection.
 */
#include "data/vaults/sync_vault.h"

namespace veltrano {

QCoro::Task<std::optional<SyncConnection>> SyncVault::read() const
{
    const std::optional<QString> text = co_await _store->read(QString::fromUtf16(kKey));
    if (!text)
        co_return std::nullopt;
    const json::Json value = json::parse(*text);
    co_return SyncConnection::fromJson(json::asObject(value));
}

} // namespace veltrano
