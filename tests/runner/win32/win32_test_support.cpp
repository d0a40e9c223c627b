/*
 * Builds uniquely named folders under the temporary path and fills them with an installation's
 * files, copied from the test program's own folder. It also reads the engine's log and starts the
 * program as a child process, quoting the command line so that CommandLineToArgvW gives back each
 * argument exactly. TempFolder deletes its whole tree when destroyed, and ChildProcess terminates
 * a process still running when destroyed, so a failed test leaves neither behind. waitUntil
 * dispatches this thread's messages while it polls, so windows created by the test thread keep
 * responding during a wait.
 */
#include "win32_test_support.h"

#include "program_files.h"
#include "wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace veltrano::runner::test {
namespace {

// Deletes depth-first, files and subfolders before the folder itself, because RemoveDirectoryW
// only removes an empty folder. Failures are ignored.
void removeTree(const std::wstring &path)
{
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // Skipping "." and ".." stops the recursion from walking into the folder itself or its
            // parent.
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = path + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeTree(child);
            else
                DeleteFileW(child.c_str());
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

} // namespace

std::wstring buildFolder()
{
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    const std::wstring p(path, n);
    // The test program's module path, cut at its last backslash.
    return p.substr(0, p.find_last_of(L'\\'));
}

TempFolder::TempFolder()
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The process id keeps names apart across test processes running at once; the counter keeps
    // them apart within one process, even in the same tick. Example: "veltrano runner test
    // 4312-2-918273".
    static int counter = 0;
    _path = std::wstring(base) + L"veltrano runner test " + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter) + L"-" + std::to_wstring(GetTickCount64());
    // A failure here is not reported; it shows up later, when files cannot be written into the
    // folder.
    CreateDirectoryW(_path.c_str(), nullptr);
}

TempFolder::~TempFolder() { removeTree(_path); }

void writeFile(const std::wstring &path, const std::string &bytes)
{
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out << bytes;
    // ASSERT inside a void helper returns only from the helper; the calling test records the
    // failure but goes on.
    ASSERT_TRUE(out.good()) << narrow(path);
}

void copyFromBuild(const std::wstring &buildName, const std::wstring &target)
{
    // FALSE lets the copy overwrite an existing target.
    ASSERT_TRUE(CopyFileW((buildFolder() + L"\\" + buildName).c_str(), target.c_str(), FALSE)) << narrow(target);
}

void makeInstallation(const std::wstring &folder)
{
    copyFromBuild(L"veltrano.exe", folder + L"\\veltrano.exe");
    copyFromBuild(kEngineLibrary, folder + L"\\" + kEngineLibrary);
    // One plugin library is copied under every plugin and run-time library name.
    for (const wchar_t *library : {kLaunchLinkPluginLibrary, kPushServiceCorePluginLibrary, kSecureStoragePluginLibrary,
                                   kUrlOpenerPluginLibrary, kRuntimeLibrary, kRuntimeCppLibrary})
        copyFromBuild(L"fake_plugin.dll", folder + L"\\" + library);
    // These two names get text files rather than library images.
    for (const wchar_t *library : {kSqliteLibrary, kNativeInteropLibrary})
        writeFile(folder + L"\\" + library, "library");
    CreateDirectoryW((folder + L"\\data").c_str(), nullptr);
    CreateDirectoryW((folder + L"\\" + kAssetFolder).c_str(), nullptr);
    writeFile(folder + L"\\" + kApplicationLibrary, "application");
    writeFile(folder + L"\\" + kIcuDataFile, "icu");
    writeFile(folder + L"\\" + kAssetFolder + L"\\AssetManifest.bin", "assets");
}

std::vector<std::string> engineLog(const std::wstring &folder)
{
    // Binary mode keeps the bytes as written. A missing log gives an empty list, which the tests
    // take to mean the engine never ran.
    std::ifstream in(std::filesystem::path(folder + L"\\" + kFakeEngineLog), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void clearEngineLog(const std::wstring &folder) { DeleteFileW((folder + L"\\" + kFakeEngineLog).c_str()); }

std::wstring quoted(const std::wstring &argument)
{
    // CommandLineToArgvW: backslashes are literal unless they precede a
    // quote; 2n backslashes + quote -> n backslashes and a quote char.
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, n backslashes become 2n+1: n pairs for the literal backslashes plus one
        // escaping the quote. Before any other character they are copied unchanged.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes are doubled because the closing quote follows them.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

ChildProcess::ChildProcess(const std::wstring &program, const std::vector<std::wstring> &arguments,
                           const std::wstring &workingFolder)
{
    // The program path is quoted as the first argument, so temporary folder names with spaces stay
    // one argument.
    std::wstring commandLine = quoted(program);
    for (const std::wstring &a : arguments)
        commandLine += L" " + quoted(a);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // data() gives the writable buffer CreateProcessW requires. On failure _process stays nullptr,
    // so started() is false and wait returns nullopt.
    if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &info)) {
        _process = info.hProcess;
        _id = info.dwProcessId;
        CloseHandle(info.hThread);
    }
}

ChildProcess::~ChildProcess()
{
    if (!_process)
        return;
    // Only a process still running is terminated, with exit code 99.
    if (WaitForSingleObject(_process, 0) == WAIT_TIMEOUT)
        TerminateProcess(_process, 99);
    CloseHandle(_process);
}

std::optional<DWORD> ChildProcess::wait(DWORD timeoutMs)
{
    // A time-out, a failed wait or a missing process all give nullopt.
    if (!_process || WaitForSingleObject(_process, timeoutMs) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(_process, &code);
    return code;
}

// Messages are dispatched and done() is checked at least once, even with a zero time-out. Between
// checks the loop sleeps for at most 20 ms, or until input arrives.
bool waitUntil(const std::function<bool()> &done, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done())
            return true;
        if (GetTickCount64() >= deadline)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

} // namespace veltrano::runner::test
