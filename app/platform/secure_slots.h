#pragma once
// Raw named slots of a secure-storage backend, each holding one small text.
// Only ChunkedSecureStore talks to slots; everything else uses SecureStore,
// which splits long values over several slots.

#include <QCoroTask>
#include <QString>

#include <optional>

namespace veltrano {

class SecureSlots {
public:
    virtual ~SecureSlots() = default;
    // A missing slot reads as nullopt.
    virtual QCoro::Task<std::optional<QString>> readSlot(QString name) = 0;
    virtual QCoro::Task<void> writeSlot(QString name, QString text) = 0;
    // Removing a missing slot is not a failure.
    virtual QCoro::Task<void> removeSlot(QString name) = 0;
};

} // namespace veltrano
