/*
 * Decides the installation check's exit code from the program path, the host's view of paths and
 * the loaded modules. Paths are built as strings with the layout's separators. The first failing
 * check decides the result, in this fixed order: required files, asset folder, asset files, pinned
 * modules.
 */
#include "installation_check.h"

namespace veltrano::runner {

std::string programFolderOf(const std::string &programPath, const std::string &separators)
{
    const std::size_t last = programPath.find_last_of(separators);
    if (last == std::string::npos)
        return {};
    // Searching back from the last separator drops a whole run of them. For example,
    // "/opt/app//run" gives "/opt/app", while "/run" finds none before it and keeps "/".
    const std::size_t end = programPath.find_last_not_of(separators, last);
    // A program directly under the root keeps the root's separator.
    return end == std::string::npos ? programPath.substr(0, 1) : programPath.substr(0, end + 1);
}

std::string joinPath(const std::string &folder, const std::string &name, const std::string &separators)
{
    if (folder.empty())
        return name;
    // No separator is added when the folder already ends in one, as a root folder does, so "/" and
    // "run" join to "/run".
    if (separators.find(folder.back()) != std::string::npos)
        return folder + name;
    return folder + separators.front() + name;
}

int verifyInstallation(const InstallationLocator &locator, const InstallationLayout &layout)
{
    const std::optional<std::string> program = locator.programPath();
    if (!program || program->empty())
        return kInstallationProgramPathUnknown;
    const std::string folder = programFolderOf(*program, layout.separators);
    if (folder.empty())
        return kInstallationProgramPathUnknown;
    for (const std::string &file : layout.requiredFiles)
        if (locator.kind(joinPath(folder, file, layout.separators)) != PathKind::File)
            return kInstallationFileMissing;
    if (layout.assetFolder) {
        const std::string assets = joinPath(folder, *layout.assetFolder, layout.separators);
        if (locator.kind(assets) != PathKind::Folder)
            return kInstallationAssetFolderMissing;
        for (const std::string &file : layout.assetFiles)
            if (locator.kind(joinPath(assets, file, layout.separators)) != PathKind::File)
                return kInstallationFileMissing;
    }
    for (const std::string &module : layout.pinnedModules) {
        const std::optional<std::string> loaded = locator.loadedModulePath(module);
        // A pinned module that is not loaded at all fails the same way as one loaded from another
        // folder.
        if (!loaded || !locator.samePath(*loaded, joinPath(folder, module, layout.separators)))
            return kInstallationForeignModule;
    }
    return kInstallationPassed;
}

} // namespace veltrano::runner
