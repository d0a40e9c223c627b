#pragma once
// Helpers for the Windows module's tests under wine: temporary folders,
// program folders laid out like an installation, child processes, and
// waiting while this thread's messages are dispatched.

#include "fake_engine_api.h"

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veltrano::runner::test {

// The folder of the test program, where the build put veltrano.exe and the
// stand-in libraries.
std::wstring buildFolder();

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::wstring &path() const { return _path; }
    std::wstring operator/(const std::wstring &name) const { return _path + L"\\" + name; }

private:
    std::wstring _path;
};

void writeFile(const std::wstring &path, const std::string &bytes);
void copyFromBuild(const std::wstring &buildName, const std::wstring &target);
// Every file an installation has: the program, the stand-in engine and
// plugins, stand-ins for the run-time libraries, and the data files.
void makeInstallation(const std::wstring &folder);
// The stand-in engine's log beside it, one entry per line.
std::vector<std::string> engineLog(const std::wstring &folder);
void clearEngineLog(const std::wstring &folder);

// Quotes one argument for CommandLineToArgvW.
std::wstring quoted(const std::wstring &argument);

class ChildProcess {
public:
    ChildProcess(const std::wstring &program, const std::vector<std::wstring> &arguments,
                 const std::wstring &workingFolder = {});
    ~ChildProcess();
    bool started() const { return _process != nullptr; }
    // The exit code once the process ended within timeoutMs.
    std::optional<DWORD> wait(DWORD timeoutMs);
    DWORD id() const { return _id; }

private:
    HANDLE _process = nullptr;
    DWORD _id = 0;
};

// Dispatches this thread's messages until done() or the time-out.
bool waitUntil(const std::function<bool()> &done, DWORD timeoutMs = 10000);

} // namespace veltrano::runner::test
