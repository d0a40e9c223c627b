/*
 * Adapts the installation check to Windows. windowsInstallationLayout lists the files, asset
 * folder and pinned modules that the check expects. Win32InstallationLocator answers the check's
 * path questions through the file system and loader, converting between UTF-8 and wide paths.
 * Paths are compared after normalisedLongPath strips long-path prefixes and expands them to their
 * full, long form.
 */
#include "windows_installation.h"

#include "library_loading.h"
#include "program_files.h"
#include "wide_text.h"

#include <vector>

namespace veltrano::runner {
namespace {

std::string narrowName(const wchar_t *name) { return narrow(name, wcslen(name)); }

// Runs a Win32 call of the GetFullPathNameW shape, which reports the size it
// needs when the buffer is too small.
template <class Call>
std::wstring sizedCall(Call call)
{
    // A return below the buffer size is the copied length, and any other nonzero return is the
    // size needed. For a 300-unit path, the first call returns 301, the buffer grows to 302, and
    // the second call returns 300.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n = call(buffer.data(), DWORD(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size())
            return std::wstring(buffer.data(), n);
        buffer.resize(n + 1);
    }
    return {};
}

} // namespace

InstallationLayout windowsInstallationLayout()
{
    InstallationLayout layout;
    layout.separators = "\\/";
    for (const wchar_t *file : {kEngineLibrary, kSecureStoragePluginLibrary, kUrlOpenerPluginLibrary, kSqliteLibrary,
                                kNativeInteropLibrary, kRuntimeLibrary, kRuntimeCppLibrary, kApplicationLibrary,
                                kIcuDataFile})
        layout.requiredFiles.push_back(narrowName(file));
    layout.assetFolder = narrowName(kAssetFolder);
    layout.assetFiles = {"AssetManifest.bin"};
    layout.pinnedModules = {narrowName(kEngineLibrary), narrowName(kRuntimeLibrary), narrowName(kRuntimeCppLibrary)};
    return layout;
}

std::optional<std::string> Win32InstallationLocator::programPath() const
{
    const std::optional<std::wstring> path = runner::programPath(_capacity);
    if (!path)
        return std::nullopt;
    // A path that is not valid UTF-16 cannot be joined and compared.
    std::string utf8 = narrow(*path);
    return utf8.empty() ? std::nullopt : std::optional<std::string>(std::move(utf8));
}

PathKind Win32InstallationLocator::kind(const std::string &path) const
{
    const std::wstring wide = widen(path);
    if (wide.empty())
        return PathKind::Unreadable;
    // Opening the path (no access rights needed) follows links to their target.
    HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Only a missing file or folder counts as Missing; access denied and every other failure
        // count as Unreadable.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::Missing : PathKind::Unreadable;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    PathKind result = PathKind::Unreadable;
    if (GetFileInformationByHandle(file, &info)) {
        // A folder is recognised by its attribute; anything else counts as a File only when
        // GetFileType reports a disk file.
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            result = PathKind::Folder;
        else
            result = GetFileType(file) == FILE_TYPE_DISK ? PathKind::File : PathKind::Other;
    }
    CloseHandle(file);
    return result;
}

std::optional<std::string> Win32InstallationLocator::loadedModulePath(const std::string &name) const
{
    HMODULE module = GetModuleHandleW(widen(name).c_str());
    if (!module)
        return std::nullopt;
    std::vector<wchar_t> buffer(_capacity);
    const DWORD n = GetModuleFileNameW(module, buffer.data(), _capacity);
    // GetModuleFileNameW returns the full capacity when it truncates, so a result that fills the
    // buffer is refused rather than used cut short.
    if (n == 0 || n >= _capacity)
        return std::nullopt;
    std::string utf8 = narrow(buffer.data(), n);
    return utf8.empty() ? std::nullopt : std::optional<std::string>(std::move(utf8));
}

bool Win32InstallationLocator::samePath(const std::string &a, const std::string &b) const
{
    const std::wstring x = normalisedLongPath(widen(a));
    const std::wstring y = normalisedLongPath(widen(b));
    // An empty form on either side never matches, not even another empty one.
    if (x.empty() || y.empty())
        return false;
    // TRUE makes the ordinal compare ignore case, as Windows file names usually do.
    return CompareStringOrdinal(x.c_str(), int(x.size()), y.c_str(), int(y.size()), TRUE) == CSTR_EQUAL;
}

std::wstring normalisedLongPath(const std::wstring &path)
{
    std::wstring p = path;
    // \\?\UNC\server\share loses its eight-character prefix and regains two leading backslashes,
    // becoming \\server\share; \\?\C:\x loses four characters.
    if (p.rfind(LR"(\\?\UNC\)", 0) == 0)
        p = LR"(\\)" + p.substr(8);
    else if (p.rfind(LR"(\\?\)", 0) == 0)
        p = p.substr(4);
    // GetFullPathNameW resolves relative parts, "." and "..", and turns forward slashes into
    // backslashes without touching the disk.
    const std::wstring full = sizedCall([&](wchar_t *b, DWORD n) { return GetFullPathNameW(p.c_str(), n, b, nullptr); });
    if (full.empty())
        return p;
    // GetLongPathNameW expands 8.3 short names but fails for a path that does not exist, which
    // then keeps its full form.
    const std::wstring longForm = sizedCall([&](wchar_t *b, DWORD n) { return GetLongPathNameW(full.c_str(), b, n); });
    return longForm.empty() ? full : longForm;
}

int verifyThisInstallation()
{
    // The check looks at what the running program would use, so load it the
    // same way first (without starting the engine); a library that cannot be
    // loaded shows up as code 12.
    if (const std::optional<std::wstring> folder = programFolder())
        loadPinnedLibraries(*folder);
    return verifyInstallation(Win32InstallationLocator(), windowsInstallationLayout());
}

} // namespace veltrano::runner
