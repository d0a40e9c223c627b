#pragma once
// One acquired operation gate, shared by every run of the flow that holds it.
//
// A lease starts with one holder. Nested runs of the same flow retain it and
// close it again; the release action (closing the lock file's connection,
// which rolls back its exclusive transaction, or clearing an in-process busy
// flag) runs exactly once, when the last holder closes. A lease without
// holders stays released for good: closing it again does nothing and nothing
// may retain it (a run that finds it acquires the gate anew).
//
// A lease belongs to the thread its flow runs on; the holder count is not
// synchronised.

#include "core/sqlite.h"

#include <atomic>
#include <memory>
#include <optional>

namespace veltrano {

class OperationLease {
public:
    // Holds the gate through this connection's open exclusive transaction.
    explicit OperationLease(Database connection);
    // Holds an in-process gate whose busy flag the acquirer has just set.
    explicit OperationLease(std::shared_ptr<std::atomic<bool>> busyFlag);
    OperationLease(const OperationLease &) = delete;
    OperationLease &operator=(const OperationLease &) = delete;
    ~OperationLease();

    int holders() const noexcept { return _holders; }
    // Adds a holder when the lease still has one; false once it is released.
    [[nodiscard]] bool retain();
    // Removes a holder; the last one releases the gate.
    void close();

private:
    void release();

    int _holders = 1;
    std::optional<Database> _connection;
    std::shared_ptr<std::atomic<bool>> _busyFlag;
};

} // namespace veltrano
