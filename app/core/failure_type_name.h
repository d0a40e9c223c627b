#pragma once
// The unqualified type name of a failure ("MailSignInUnavailable"), which
// diagnostics events carry as their failure type.

#include <QString>

#include <exception>

namespace veltrano {

QString failureTypeName(std::exception_ptr failure);

} // namespace veltrano
