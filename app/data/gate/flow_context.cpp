/*
 * Looks up and adds leases by gate key; with() changes only a copy, so the caller's map stays as
 * it was.
 */
#include "data/gate/flow_context.h"

#include "data/gate/operation_lease.h"

namespace veltrano {

std::shared_ptr<OperationLease> FlowContext::lease(const Key &key) const
{
    // A key that is absent yields nullptr, which counts as not held.
    const auto found = _leases.find(key);
    return found == _leases.end() ? nullptr : found->second;
}

FlowContext FlowContext::with(const Key &key, std::shared_ptr<OperationLease> lease) const
{
    FlowContext child = *this;
    child._leases.insert_or_assign(key, std::move(lease));
    return child;
}

} // namespace veltrano
