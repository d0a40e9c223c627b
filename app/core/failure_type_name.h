#pragma once
// The unqualified type name of a failure ("MailSignInUnavailable"), which
// diagnostics events carry as their failure type.

#include <QString>

#include <exception>

namespace veltrano {

QString failureTypeName(std::exception_ptr failure);

// Whether the failure is a `Kind` (or derives from it).
template <typename Kind> bool failureIs(std::exception_ptr failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const Kind &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace veltrano
