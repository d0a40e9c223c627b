/*
 * Turns a failed task's exception into a log line that names only its type. failureKind rethrows
 * the stored exception to find its real type and, for a network failure, adds its kind and stage.
 * logFailure prints that as one warning. deliverFailure hands the failure to the chosen reporter,
 * or to logFailure when none is set.
 */
#include "core/async/spawn.h"

#include "core/net/net_error.h"

#include <QtGlobal>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace veltrano::async {

namespace {

QString demangled(const std::type_info *type)
{
    if (!type)
        return QStringLiteral("unknown exception");
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, so std::free releases it. A nonzero status or a
    // null buffer falls back to the raw mangled name.
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                      &std::free);
    return QString::fromUtf8(status == 0 && name ? name.get() : type->name());
}

} // namespace

QString failureKind(std::exception_ptr failure)
{
    if (!failure)
        return QStringLiteral("no failure");
    // Rethrowing is the only way to see inside an exception_ptr. __cxa_current_exception_type then
    // gives the thrown object's real type, not the type of the catch clause.
    try {
        std::rethrow_exception(failure);
    } catch (const net::NetError &error) {
        return QStringLiteral("%1 (%2 at %3)")
            .arg(demangled(abi::__cxa_current_exception_type()), QLatin1String(net::netErrorKindName(error.kind())),
                 QLatin1String(net::netStageName(error.stage())));
    } catch (...) {
        return demangled(abi::__cxa_current_exception_type());
    }
}

void logFailure(std::exception_ptr failure)
{
    qWarning("A background task failed: %s", qUtf8Printable(failureKind(failure)));
}

namespace detail {

void deliverFailure(const FailureReporter &reporter, std::exception_ptr failure) noexcept
{
    // A reporter that throws is caught here, so no exception escapes this noexcept function; an
    // escape would call std::terminate.
    try {
        if (reporter)
            reporter(failure);
        else
            logFailure(failure);
    } catch (...) {
        qWarning("A failure reporter failed: %s", qUtf8Printable(failureKind(std::current_exception())));
    }
}

} // namespace detail

} // namespace veltrano::async
