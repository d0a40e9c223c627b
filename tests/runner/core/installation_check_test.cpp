/*
 * Tests the installation check against an in-memory program folder: MemoryInstallation answers
 * path kinds, loaded module paths and the program's own path from maps, and records every path it
 * is asked about. Each case spoils one part of an otherwise complete installation and expects its
 * own exit code: 10 for a required file that is missing or not a plain file, 11 for a bad asset
 * folder, 12 for a module that is not loaded from the program folder, and 13 when the program
 * folder cannot be found. A missing file is reported before a foreign module.
 */
#include "runner/core/installation_check.h"

#include <gtest/gtest.h>

#include <map>

namespace veltrano::runner {
namespace {

// A program folder in memory, with Windows separators.
class MemoryInstallation : public InstallationLocator {
public:
    std::optional<std::string> program = "C:\\Apps\\V\\veltrano.exe";
    std::map<std::string, PathKind> paths;
    std::map<std::string, std::string> modules;
    // Mutable because kind() is const; it lets a test see which paths were probed and in what
    // order.
    mutable std::vector<std::string> examined;

    std::optional<std::string> programPath() const override { return program; }
    PathKind kind(const std::string &path) const override
    {
        examined.push_back(path);
        auto it = paths.find(path);
        return it == paths.end() ? PathKind::Missing : it->second;
    }
    std::optional<std::string> loadedModulePath(const std::string &name) const override
    {
        auto it = modules.find(name);
        return it == modules.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // Plain string equality, so a module path must match the joined program path byte for byte.
    bool samePath(const std::string &a, const std::string &b) const override { return a == b; }
};

// Separators are backslash and slash. As the cases below use them, the lists name the required
// files, the asset folder, a file inside that folder, and the modules that must be loaded from the
// program folder.
const InstallationLayout kLayout{"\\/", {"engine.dll", "rt.dll", "data\\app.so"}, "data\\assets", {"Manifest.bin"}, {"engine.dll", "rt.dll"}};

MemoryInstallation complete()
{
    MemoryInstallation m;
    for (const char *f : {"engine.dll", "rt.dll", "data\\app.so", "data\\assets\\Manifest.bin"})
        m.paths["C:\\Apps\\V\\" + std::string(f)] = PathKind::File;
    m.paths["C:\\Apps\\V\\data\\assets"] = PathKind::Folder;
    m.modules = {{"engine.dll", "C:\\Apps\\V\\engine.dll"}, {"rt.dll", "C:\\Apps\\V\\rt.dll"}};
    return m;
}

TEST(InstallationCheck, ExitCodes)
{
    const struct {
        const char *name;
        void (*spoil)(MemoryInstallation &);
        int expected;
    } cases[] = {
        {"complete", [](MemoryInstallation &) {}, 0},
        {"missing file", [](MemoryInstallation &m) { m.paths.erase("C:\\Apps\\V\\rt.dll"); }, 10},
        {"file is a folder", [](MemoryInstallation &m) { m.paths["C:\\Apps\\V\\data\\app.so"] = PathKind::Folder; }, 10},
        {"file unreadable", [](MemoryInstallation &m) { m.paths["C:\\Apps\\V\\engine.dll"] = PathKind::Unreadable; }, 10},
        {"file is a device", [](MemoryInstallation &m) { m.paths["C:\\Apps\\V\\engine.dll"] = PathKind::Other; }, 10},
        {"asset folder missing",
         [](MemoryInstallation &m) {
             m.paths.erase("C:\\Apps\\V\\data\\assets");
             m.paths.erase("C:\\Apps\\V\\data\\assets\\Manifest.bin");
         },
         11},
        {"asset folder is a file", [](MemoryInstallation &m) { m.paths["C:\\Apps\\V\\data\\assets"] = PathKind::File; }, 11},
        {"asset file missing", [](MemoryInstallation &m) { m.paths.erase("C:\\Apps\\V\\data\\assets\\Manifest.bin"); }, 10},
        {"module not loaded", [](MemoryInstallation &m) { m.modules.erase("rt.dll"); }, 12},
        {"module from elsewhere", [](MemoryInstallation &m) { m.modules["engine.dll"] = "C:\\Windows\\engine.dll"; }, 12},
        {"program path unknown", [](MemoryInstallation &m) { m.program.reset(); }, 13},
        {"program path empty", [](MemoryInstallation &m) { m.program = ""; }, 13},
        {"program path without folder", [](MemoryInstallation &m) { m.program = "veltrano.exe"; }, 13},
        {"missing file before foreign module",
         [](MemoryInstallation &m) {
             m.modules.clear();
             m.paths.erase("C:\\Apps\\V\\data\\app.so");
         },
         10},
    };
    for (const auto &c : cases) {
        MemoryInstallation m = complete();
        c.spoil(m);
        EXPECT_EQ(verifyInstallation(m, kLayout), c.expected) << c.name;
    }
}

TEST(InstallationCheck, StopsAtTheFirstMissingFile)
{
    MemoryInstallation m = complete();
    m.paths.erase("C:\\Apps\\V\\engine.dll");
    EXPECT_EQ(verifyInstallation(m, kLayout), 10);
    // Only engine.dll was probed, so the check returns at the first failing file instead of
    // collecting every failure.
    EXPECT_EQ(m.examined, std::vector<std::string>{"C:\\Apps\\V\\engine.dll"});
}

TEST(InstallationCheck, ProgramFolder)
{
    EXPECT_EQ(programFolderOf("C:\\Apps\\V\\veltrano.exe", "\\/"), "C:\\Apps\\V");
    // A run of mixed separators is trimmed as a whole before the name.
    EXPECT_EQ(programFolderOf("C:\\Apps\\V\\\\/veltrano.exe", "\\/"), "C:\\Apps\\V");
    EXPECT_EQ(programFolderOf("/opt/v/veltrano", "/"), "/opt/v");
    // With slash as the only separator, a backslash is an ordinary character.
    EXPECT_EQ(programFolderOf("/opt/we\\ird/veltrano", "/"), "/opt/we\\ird");
    // A program at the root keeps the root as its folder instead of an empty string.
    EXPECT_EQ(programFolderOf("/veltrano", "/"), "/");
    EXPECT_EQ(joinPath("/", "data/app.so", "/"), "/data/app.so");
    EXPECT_EQ(joinPath("C:\\V", "a.dll", "\\/"), "C:\\V\\a.dll");
}

} // namespace
} // namespace veltrano::runner
