#pragma once
// The operation gates that one asynchronous flow holds.
//
// Coroutines carry no implicit context, so a flow's gates travel explicitly:
// SyncOperationGate::run hands its computation a FlowContext, and the
// computation passes that context to every call it awaits or task it starts
// that may enter a gate. Only work given the context is re-entrant under the
// gate; everything else is an unrelated flow and is refused like another
// process would be.
//
// Invariants:
//  - A default FlowContext is "outside any run": it holds nothing.
//  - Contexts are values that only grow by copy: a run gives its computation
//    a copy of the caller's context plus the gate it acquired; the caller's
//    own context never changes, so no lease leaks into a flow it was not
//    handed to.
//  - Holding a context is not holding a gate. Once the run that added an
//    entry has finished, that entry's lease has no holders, and a later run
//    given the context acquires the gate anew.
//  - Take the context by value in a computation: a task that outlives the
//    run must not refer into the run's frame.

#include <QString>

#include <map>
#include <memory>
#include <variant>

namespace veltrano {

class OperationLease;
class SyncOperationGate;

class FlowContext {
public:
    FlowContext() = default;

private:
    friend class SyncOperationGate;
    // A lock file's path, or for a gate without one the gate's own identity.
    using Key = std::variant<QString, const void *>;

    std::shared_ptr<OperationLease> lease(const Key &key) const;
    FlowContext with(const Key &key, std::shared_ptr<OperationLease> lease) const;

    std::map<Key, std::shared_ptr<OperationLease>> _leases;
};

} // namespace veltrano
