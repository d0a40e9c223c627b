#include "runner_identity.h"

namespace veltrano::runner {

std::string windowTitle() { return std::string("Veltrano ") + VELTRANO_VERSION_TEXT; }

std::string appLibraryPath(const std::string &programFolder)
{
    std::string path = programFolder;
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + "data/app.so";
}

} // namespace veltrano::runner
