#pragma once
// The installation check in terms of a POSIX file system. The Linux program
// pins no libraries: Qt and the system libraries come from the system.

#include "runner/core/installation_check.h"

namespace veltrano::runner {

class PosixInstallationLocator : public InstallationLocator {
public:
    std::optional<std::string> programPath() const override;
    PathKind kind(const std::string &path) const override;
    std::optional<std::string> loadedModulePath(const std::string &) const override { return std::nullopt; }
    bool samePath(const std::string &a, const std::string &b) const override { return a == b; }
};

// data/app.so beside the program.
InstallationLayout linuxInstallationLayout();

} // namespace veltrano::runner
