#pragma once
// Secure storage in memory, for tests: the production chunking over a map of
// raw slots that tests can inspect and damage. Like a real backend, every
// slot operation completes on a later turn of the event loop, and a slot text
// over the chunk limit is refused.
//
//   MemorySecureStore store;                  // production limit, 2,048 bytes
//   MemorySecureStore small(64);              // lowered limit for chunking tests
//   runTask(store.write("veltrano.accounts.v1", json));
//   store.rawSlots()["veltrano.accounts.v1"]; // raw text of a slot
//   store.setFault([](auto op, const QString &slot) { throw Failure("..."); });

#include "platform/chunked_secure_store.h"

#include <QMap>

#include <functional>

namespace veltrano {

class MemorySecureStore : public ChunkedSecureStore {
public:
    enum class SlotOperation { Read, Write, Remove };
    // Runs before every slot operation; an exception thrown from it fails
    // that operation, and so the read, write or remove that needed it.
    using Fault = std::function<void(SlotOperation operation, const QString &slot)>;

    explicit MemorySecureStore(int chunkLimitBytes = kChunkLimitBytes);

    // Every raw slot by name, chunk slots included; changes apply at once.
    QMap<QString, QString> &rawSlots();
    const QMap<QString, QString> &rawSlots() const;
    // A null fault clears it.
    void setFault(Fault fault);

private:
    class Memory;
    Memory &memory();
    const Memory &memory() const;
};

} // namespace veltrano
