/*
 * Answers the installation check from the POSIX file system: the program's path through
 * /proc/self/exe, and the kind of each path.
 */
#include "posix_installation_locator.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrano::runner {

std::optional<std::string> PosixInstallationLocator::programPath() const
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    // A link that fills the whole buffer may have been cut short, so it counts as no path.
    if (n <= 0 || std::size_t(n) >= sizeof buffer)
        return std::nullopt;
    return std::string(buffer, std::size_t(n));
}

PathKind PosixInstallationLocator::kind(const std::string &path) const
{
    struct stat info{};
    // Missing when the path is absent or something on its way is not a folder; other failures,
    // such as denied access, are Unreadable.
    if (stat(path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Unreadable;
    if (S_ISREG(info.st_mode))
        return PathKind::File;
    return S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::Other;
}

InstallationLayout linuxInstallationLayout()
{
    InstallationLayout layout;
    layout.separators = "/";
    layout.requiredFiles = {"data/app.so"};
    return layout;
}

} // namespace veltrano::runner
