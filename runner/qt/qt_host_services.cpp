/*
 * Keeps the arguments as Qt strings and converts them to standard strings anew on each arguments()
 * call.
 */
#include "qt_host_services.h"

namespace veltrano::runner {

QtHostServices::QtHostServices(QStringList arguments, QWidget *container)
    : _arguments(std::move(arguments)), _container(container)
{
}

std::vector<std::string> QtHostServices::arguments() const
{
    std::vector<std::string> out;
    // One slot per argument, reserved up front.
    out.reserve(size_t(_arguments.size()));
    for (const QString &a : _arguments)
        out.push_back(a.toStdString());
    return out;
}

} // namespace veltrano::runner
