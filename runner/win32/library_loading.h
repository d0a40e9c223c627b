#pragma once
// How the runner loads libraries. The program imports system libraries only
// and links its C/C++ run time statically, so that the loader never stops it
// before wWinMain for a missing library; everything else is loaded here, by
// full path from the program folder, after the installation check had its
// chance to report.

#include <windows.h>

#include <optional>
#include <string>

namespace veltrano::runner {

// No error boxes from the loader, and no library from the working folder or
// the search path: later implicit loads search System32 only.
void hardenLibrarySearch();
// The program's own path (GetModuleFileNameW into `capacity` units); nullopt
// when the call fails or fills the buffer.
std::optional<std::wstring> programPath(DWORD capacity = 32768);
std::optional<std::wstring> programFolder();
// Loads folder\name; its own imports come from its folder and System32.
HMODULE loadProgramLibrary(const std::wstring &folder, const wchar_t *name);
// An exported function of a loaded library, or null.
template <class Function>
Function libraryEntry(HMODULE module, const char *name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

// Loads the run-time libraries and then the engine library from the program
// folder, so that the engine binds to the run time beside it; returns the
// engine library or null.
HMODULE loadPinnedLibraries(const std::wstring &folder);
// The pinned libraries and the engine's entry. host is null when the engine library cannot be loaded or has no
// entry. The modules stay loaded for the life of the process.
struct EngineLibrary {
    HMODULE module = nullptr;
    class EngineHost *host = nullptr;
};
EngineLibrary loadEngineLibrary(const std::wstring &folder);

} // namespace veltrano::runner
