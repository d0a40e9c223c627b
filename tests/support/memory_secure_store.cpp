/*
 * Backs ChunkedSecureStore with an in-memory map of slots. Before touching the map, each slot
 * operation awaits settle, which yields to the event loop and then runs the test's fault hook.
 * MemorySecureStore reaches this backend by casting backend() to Memory, so rawSlots and setFault
 * act on the same map and hook that the chunking layer uses.
 */
#include "support/memory_secure_store.h"

#include "core/errors.h"
#include "core/event_loop_resume.h"

namespace veltrano {

class MemorySecureStore::Memory : public SecureSlots {
public:
    explicit Memory(int limit) : limit(limit) {}

    QCoro::Task<std::optional<QString>> readSlot(QString name) override
    {
        co_await settle(SlotOperation::Read, name);
        const auto it = slots.constFind(name);
        co_return it == slots.cend() ? std::nullopt : std::optional<QString>(*it);
    }

    QCoro::Task<void> writeSlot(QString name, QString text) override
    {
        co_await settle(SlotOperation::Write, name);
        // The limit counts UTF-8 bytes, not QString characters: 40 characters of two-byte letters
        // make 80 bytes, which a limit of 64 refuses.
        if (text.toUtf8().size() > limit)
            throw Failure(QStringLiteral("Secure storage refused a value over its size limit."));
        slots.insert(name, text);
    }

    QCoro::Task<void> removeSlot(QString name) override
    {
        co_await settle(SlotOperation::Remove, name);
        slots.remove(name);
    }

    int limit;
    QMap<QString, QString> slots;
    Fault fault;

private:
    // Completes later, as a real backend does, then lets the fault decide.
    QCoro::Task<void> settle(SlotOperation operation, QString name)
    {
        // A named awaiter: GCC 12 destroys some temporaries in a co_await
        // operand twice.
        const YieldToEventLoop later{_alive};
        co_await later;
        if (fault)
            fault(operation, name);
    }

    // Given to every YieldToEventLoop this backend awaits; it lives exactly as long as the backend
    // does.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

MemorySecureStore::MemorySecureStore(int chunkLimitBytes)
    : ChunkedSecureStore(std::make_unique<Memory>(chunkLimitBytes), chunkLimitBytes)
{
}

// The cast holds while backend() returns what the constructor passed, which is always a Memory.
MemorySecureStore::Memory &MemorySecureStore::memory() { return static_cast<Memory &>(backend()); }

const MemorySecureStore::Memory &MemorySecureStore::memory() const { return static_cast<const Memory &>(backend()); }

QMap<QString, QString> &MemorySecureStore::rawSlots() { return memory().slots; }

const QMap<QString, QString> &MemorySecureStore::rawSlots() const { return memory().slots; }

void MemorySecureStore::setFault(Fault fault) { memory().fault = std::move(fault); }

} // namespace veltrano
