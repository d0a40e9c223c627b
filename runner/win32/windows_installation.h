#pragma once
// The installation check in terms of the Windows file system and loader.

#include "runner/core/installation_check.h"

#include <windows.h>

#include <string>

namespace veltrano::runner {

class Win32InstallationLocator : public InstallationLocator {
public:
    // The capacity of the path buffers, in UTF-16 units.
    explicit Win32InstallationLocator(DWORD pathCapacity = 32768) : _capacity(pathCapacity) {}

    std::optional<std::string> programPath() const override;
    PathKind kind(const std::string &path) const override;
    std::optional<std::string> loadedModulePath(const std::string &name) const override;
    bool samePath(const std::string &a, const std::string &b) const override;

private:
    DWORD _capacity;
};

// A path in its long, full form without a "\\?\" prefix, so that 8.3 short
// names, prefixes, "." and ".." and forward slashes do not make one file look
// like two. A path that does not exist keeps its full form.
std::wstring normalisedLongPath(const std::wstring &path);

// Loads what the running program would load and checks the installation.
int verifyThisInstallation();

} // namespace veltrano::runner
