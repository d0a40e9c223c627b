/*
 * Unwraps QUnhandledException so that awaiting coroutines receive the worker's own exception.
 */
#include "core/async/worker.h"

namespace veltrano::async::detail {

void rethrowUnwrapped(const QUnhandledException &wrapped)
{
    if (const std::exception_ptr original = wrapped.exception())
        std::rethrow_exception(original);
    throw wrapped;
}

} // namespace veltrano::async::detail
