/*
 * Names a stored exception's dynamic type: it rethrows the pointer, asks the C++ ABI for the type
 * being handled, demangles that name and keeps what follows the last "::".
 */
#include "core/failure_type_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace veltrano {

QString failureTypeName(std::exception_ptr failure)
{
    if (!failure)
        return QStringLiteral("unknown");
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        const std::type_info *type = abi::__cxa_current_exception_type();
        if (!type)
            return QStringLiteral("unknown");
        int status = 0;
        std::unique_ptr<char, decltype(&std::free)> name(
            abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
        // When demangling fails, the raw mangled name is used.
        QString text = QString::fromUtf8(status == 0 && name ? name.get() : type->name());
        const qsizetype colon = text.lastIndexOf(QLatin1String("::"));
        return colon < 0 ? text : text.mid(colon + 2);
    }
}

} // namespace veltrano
