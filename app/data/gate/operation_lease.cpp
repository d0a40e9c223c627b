#include "data/gate/operation_lease.h"

namespace veltrano {

OperationLease::OperationLease(Database connection) : _connection(std::move(connection)) {}

OperationLease::OperationLease(std::shared_ptr<std::atomic<bool>> busyFlag) : _busyFlag(std::move(busyFlag)) {}

OperationLease::~OperationLease()
{
    // Every run closes what it retained, so a held lease dies only if a flow
    // was torn down abnormally; the gate must not stay taken even then.
    if (_holders > 0)
        release();
}

bool OperationLease::retain()
{
    if (_holders == 0)
        return false;
    ++_holders;
    return true;
}

void OperationLease::close()
{
    if (_holders == 0)
        return;
    if (--_holders == 0)
        release();
}

void OperationLease::release()
{
    _holders = 0;
    // Closing the connection ends the uncommitted transaction and frees the
    // file lock.
    _connection.reset();
    if (_busyFlag)
        _busyFlag->store(false);
}

} // namespace veltrano
