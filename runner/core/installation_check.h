#pragma once
// The installation check behind "--verify-installation": are the files the
// program needs beside it, and are the libraries it pins loaded from there.
// The host supplies the file system and the module list through
// InstallationLocator; the exit codes are the check's whole report.

#include <optional>
#include <string>
#include <vector>

namespace veltrano::runner {

enum InstallationResult : int {
    kInstallationPassed = 0,
    kInstallationFileMissing = 10,
    kInstallationAssetFolderMissing = 11,
    kInstallationForeignModule = 12,
    kInstallationProgramPathUnknown = 13,
};

enum class PathKind { Missing, Unreadable, File, Folder, Other };

class InstallationLocator {
public:
    virtual ~InstallationLocator() = default;
    // The program's own path, or nullopt when it cannot be read whole.
    virtual std::optional<std::string> programPath() const = 0;
    // What is at a path, following links.
    virtual PathKind kind(const std::string &path) const = 0;
    // The path of the module loaded in this process under `name`, or nullopt
    // when none is loaded or its path cannot be read whole.
    virtual std::optional<std::string> loadedModulePath(const std::string &name) const = 0;
    // Whether two paths name the same file in the host's terms (on Windows:
    // case-insensitive, after long-name and prefix normalisation).
    virtual bool samePath(const std::string &a, const std::string &b) const = 0;
};

struct InstallationLayout {
    // Path separators in the host's paths; the first one joins.
    std::string separators;
    // Files relative to the program folder, checked in order.
    std::vector<std::string> requiredFiles;
    // A folder relative to the program folder that must exist, if any, and
    // files inside it. The folder is checked before the files in it, so that
    // a missing folder is reported as such (11) rather than as its first
    // missing file (10).
    std::optional<std::string> assetFolder;
    std::vector<std::string> assetFiles;
    // Libraries (file names beside the program) that must be loaded from the
    // program folder, checked in order.
    std::vector<std::string> pinnedModules;
};

// The program folder: the program path without its file name and the
// separators before it.
std::string programFolderOf(const std::string &programPath, const std::string &separators);
std::string joinPath(const std::string &folder, const std::string &name, const std::string &separators);
int verifyInstallation(const InstallationLocator &locator, const InstallationLayout &layout);

} // namespace veltrano::runner
