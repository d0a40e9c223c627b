/*
 * Runs Win32InstallationLocator against real files, checking which spellings of a path compare as
 * the same file and how paths are classified. It also runs verifyInstallation against modules
 * actually loaded into the test process. Paths are built as wide strings and converted with
 * narrow, because the locator takes narrow strings.
 */
#include "library_loading.h"
#include "program_files.h"
#include "wide_text.h"
#include "win32_test_support.h"
#include "windows_installation.h"

#include <gtest/gtest.h>

namespace veltrano::runner::test {
namespace {

TEST(WindowsInstallation, SamePathSeesThroughShortNamesPrefixesCaseAndSlashes)
{
    TempFolder folder;
    const std::wstring longFolder = folder / L"A folder with a long name";
    ASSERT_TRUE(CreateDirectoryW(longFolder.c_str(), nullptr));
    const std::wstring file = longFolder + L"\\veltrano_engine.dll";
    writeFile(file, "x");
    wchar_t shortForm[MAX_PATH * 4];
    ASSERT_GT(GetShortPathNameW(file.c_str(), shortForm, MAX_PATH * 4), 0u);
    // Without a distinct 8.3 name the short-name comparison would prove nothing, so the test
    // stops.
    ASSERT_NE(std::wstring(shortForm), file) << "no 8.3 name to compare";

    std::wstring upper = file;
    CharUpperBuffW(upper.data(), DWORD(upper.size()));
    std::wstring slashes = file;
    std::replace(slashes.begin(), slashes.end(), L'\\', L'/');
    const Win32InstallationLocator locator;
    const std::string expected = narrow(file);
    for (const std::wstring &same : {std::wstring(shortForm), L"\\\\?\\" + file, upper, slashes,
                                     longFolder + L"\\.\\..\\A folder with a long name\\veltrano_engine.dll"})
        EXPECT_TRUE(locator.samePath(narrow(same), expected)) << narrow(same);
    // The same folder with another file name, and the same file name in the parent folder, must
    // both differ.
    for (const std::wstring &other : {longFolder + L"\\msvcp140.dll", folder / L"veltrano_engine.dll"})
        EXPECT_FALSE(locator.samePath(narrow(other), expected)) << narrow(other);
}

TEST(WindowsInstallation, KindsOfPaths)
{
    TempFolder folder;
    writeFile(folder / L"file", "x");
    const Win32InstallationLocator locator;
    EXPECT_EQ(locator.kind(narrow(folder / L"file")), PathKind::File);
    EXPECT_EQ(locator.kind(narrow(folder.path())), PathKind::Folder);
    EXPECT_EQ(locator.kind(narrow(folder / L"none")), PathKind::Missing);
    // A path below a missing folder also counts as Missing.
    EXPECT_EQ(locator.kind(narrow(folder / L"none\\deeper")), PathKind::Missing);
}

// Code 12 and 13 in terms of the real loader and module paths.
TEST(WindowsInstallation, ForeignModuleAndUnreadableProgramPath)
{
    TempFolder elsewhere;
    copyFromBuild(L"fake_plugin.dll", elsewhere / L"pinned_probe.dll");
    ASSERT_NE(loadProgramLibrary(elsewhere.path(), L"pinned_probe.dll"), nullptr);
    InstallationLayout layout;
    layout.separators = "\\/";
    layout.pinnedModules = {"pinned_probe.dll"};
    // The probe was loaded from elsewhere, not from the test program's folder.
    EXPECT_EQ(verifyInstallation(Win32InstallationLocator(), layout), kInstallationForeignModule);
    layout.pinnedModules = {"never_loaded.dll"};
    // A pinned module that was never loaded gives the same code as one loaded from elsewhere.
    EXPECT_EQ(verifyInstallation(Win32InstallationLocator(), layout), kInstallationForeignModule);
    layout.pinnedModules = {"fake_plugin.dll"};
    // The build folder is the test program's own folder, so this module passes.
    ASSERT_NE(loadProgramLibrary(buildFolder(), L"fake_plugin.dll"), nullptr);
    EXPECT_EQ(verifyInstallation(Win32InstallationLocator(), layout), kInstallationPassed);
    // A program path that fills the buffer cannot be trusted whole.
    const std::size_t length = programPath()->size();
    // A buffer exactly as long as the program path is filled completely and must give
    // kInstallationProgramPathUnknown. One more character leaves room for the path and its
    // terminating null, and the check passes.
    EXPECT_EQ(verifyInstallation(Win32InstallationLocator(DWORD(length)), layout), kInstallationProgramPathUnknown);
    EXPECT_EQ(verifyInstallation(Win32InstallationLocator(DWORD(length + 1)), layout), kInstallationPassed);
}

} // namespace
} // namespace veltrano::runner::test
