/*
 * Locks down where libraries may be found, finds the program's own folder, and loads libraries
 * from it by full path: the run-time libraries first, then the engine, whose entry yields the
 * EngineHost.
 */
#include "library_loading.h"

#include "engine_interface.h"
#include "program_files.h"

#include <vector>

namespace veltrano::runner {

void hardenLibrarySearch()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // The empty string removes the current folder from the search order.
    SetDllDirectoryW(L"");
}

std::optional<std::wstring> programPath(DWORD capacity)
{
    std::vector<wchar_t> buffer(capacity);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), capacity);
    // A count equal to the capacity means the path was cut short.
    if (n == 0 || n >= capacity)
        return std::nullopt;
    return std::wstring(buffer.data(), n);
}

std::optional<std::wstring> programFolder()
{
    std::optional<std::wstring> path = programPath();
    if (!path)
        return std::nullopt;
    const std::size_t last = path->find_last_of(L"\\/");
    if (last == std::wstring::npos)
        return std::nullopt;
    // Trims repeated separators before the file name: "C:\app\\run.exe" gives "C:\app"; a path
    // like "\run.exe", with nothing before the separator, gives "\".
    const std::size_t end = path->find_last_not_of(L"\\/", last);
    return end == std::wstring::npos ? path->substr(0, 1) : path->substr(0, end + 1);
}

HMODULE loadProgramLibrary(const std::wstring &folder, const wchar_t *name)
{
    const std::wstring path = folder + L"\\" + name;
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

HMODULE loadPinnedLibraries(const std::wstring &folder)
{
    // Results are not checked; loading them first makes the engine bind to these copies rather
    // than others.
    loadProgramLibrary(folder, kRuntimeLibrary);
    loadProgramLibrary(folder, kRuntimeCppLibrary);
    return loadProgramLibrary(folder, kEngineLibrary);
}

EngineLibrary loadEngineLibrary(const std::wstring &folder)
{
    EngineLibrary engine;
    engine.module = loadPinnedLibraries(folder);
    if (!engine.module)
        return engine;
    const auto entry = libraryEntry<EngineHostEntry>(engine.module, kEngineHostExport);
    // No entry leaves host null, which the caller takes as a failure.
    engine.host = entry ? entry() : nullptr;
    return engine;
}

} // namespace veltrano::runner
