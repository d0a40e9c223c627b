// The program itself, started as a process from temporary program folders.
#include "program_files.h"
#include "runner/core/runner_identity.h"
#include "runner/core/window_title.h"
#include "single_instance.h"
#include "wide_text.h"
#include "win32_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace veltrano::runner::test {
namespace {

// One limit in milliseconds, used both for a child process to end and for its window to appear, by
// every wait in this file.
constexpr DWORD kExitTimeoutMs = 20000;

// Returns the exit code, or nullopt if the program is still running after kExitTimeoutMs; in that
// case the ChildProcess destructor terminates it. An empty working folder makes the child start in
// the test's own current folder.
std::optional<DWORD> runToEnd(const std::wstring &program, const std::vector<std::wstring> &arguments,
                              const std::wstring &workingFolder = {})
{
    ChildProcess process(program, arguments, workingFolder);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value. If the start fails, wait returns nullopt, which also fails the caller's
    // comparison.
    EXPECT_TRUE(process.started());
    return process.wait(kExitTimeoutMs);
}

// Counts exact whole-line matches, so "link a" and "link ab" are counted apart.
std::size_t countOf(const std::vector<std::string> &lines, const std::string &line)
{
    return std::size_t(std::count(lines.begin(), lines.end(), line));
}

HWND waitForInstanceWindow()
{
    HWND window = nullptr;
    // The assignment inside the predicate keeps the handle once it is found. On time-out the
    // result stays nullptr, which each caller checks with ASSERT_NE.
    waitUntil([&] { return (window = findInstanceWindow(windowTitle())) != nullptr; }, kExitTimeoutMs);
    return window;
}

// Closes the running instance and returns its exit code.
std::optional<DWORD> closeInstance(HWND window, ChildProcess &process)
{
    // Posted rather than sent, so this thread never blocks inside the child's window procedure;
    // the result comes from the process ending by itself.
    PostMessageW(window, WM_CLOSE, 0, 0);
    return process.wait(kExitTimeoutMs);
}

// Each case builds a complete installation, spoils one piece of it and runs the check. The check
// option sits between "first" and "third", so it must be recognised at any position.
TEST(RunnerProcess, InstallationCheckExitCodes)
{
    const struct {
        const char *name;
        void (*spoil)(const std::wstring &folder);
        DWORD expected;
    } cases[] = {
        {"complete", [](const std::wstring &) {}, 0},
        {"engine library missing", [](const std::wstring &f) { DeleteFileW((f + L"\\" + kEngineLibrary).c_str()); }, 10},
        {"run-time library missing", [](const std::wstring &f) { DeleteFileW((f + L"\\" + kRuntimeCppLibrary).c_str()); },
         10},
        {"application library is a folder",
         [](const std::wstring &f) {
             // Replacing the file with a folder of the same name shows that the check tells a
             // folder from a file, rather than only testing that the name exists.
             DeleteFileW((f + L"\\" + kApplicationLibrary).c_str());
             CreateDirectoryW((f + L"\\" + kApplicationLibrary).c_str(), nullptr);
         },
         10},
        {"asset folder missing",
         [](const std::wstring &f) {
             // The manifest is deleted first because RemoveDirectoryW only removes an empty
             // folder. A missing folder is expected to give 11, while a missing manifest alone
             // gives 10.
             DeleteFileW((f + L"\\" + kAssetFolder + L"\\AssetManifest.bin").c_str());
             RemoveDirectoryW((f + L"\\" + kAssetFolder).c_str());
         },
         11},
        {"asset manifest missing",
         [](const std::wstring &f) { DeleteFileW((f + L"\\" + kAssetFolder + L"\\AssetManifest.bin").c_str()); }, 10},
    };
    for (const auto &c : cases) {
        // A fresh folder for each case keeps one case's damage out of the next; the folder is
        // removed at the end of each pass.
        TempFolder folder;
        makeInstallation(folder.path());
        c.spoil(folder.path());
        EXPECT_EQ(runToEnd(folder / L"veltrano.exe", {L"first", L"--verify-installation", L"third"}), c.expected)
            << c.name;
        // No window, no engine started.
        EXPECT_TRUE(engineLog(folder.path()).empty()) << c.name;
    }
}

TEST(RunnerProcess, CheckPassesWhenStartedByShortOrPrefixedPath)
{
    TempFolder folder;
    makeInstallation(folder.path());
    wchar_t shortFolder[MAX_PATH * 4];
    ASSERT_GT(GetShortPathNameW(folder.path().c_str(), shortFolder, MAX_PATH * 4), 0u);
    ASSERT_NE(std::wstring(shortFolder), folder.path());
    EXPECT_EQ(runToEnd(std::wstring(shortFolder) + L"\\veltrano.exe", {L"--verify-installation"}), 0u);
    EXPECT_EQ(runToEnd(L"\\\\?\\" + folder.path() + L"\\veltrano.exe", {L"--verify-installation"}), 0u);
}

TEST(RunnerProcess, EngineThatCannotLoadEndsWithOneAndNothingComesFromTheWorkingFolder)
{
    TempFolder folder, working;
    makeInstallation(folder.path());
    // The program folder's engine library is a text file, so it fails to load, while a loadable
    // engine library waits in the working folder. The engine log is written beside the engine
    // library, so an empty log in the working folder means that copy never ran.
    writeFile(folder / kEngineLibrary, "not a library");
    // A working folder holding libraries under the program's names.
    copyFromBuild(kEngineLibrary, working / kEngineLibrary);
    copyFromBuild(L"fake_plugin.dll", working / kRuntimeLibrary);
    EXPECT_EQ(runToEnd(folder / L"veltrano.exe", {}, working.path()), 1u);
    EXPECT_TRUE(engineLog(working.path()).empty());
    // The second run has no engine library in the program folder at all; it must also end with 1
    // and leave the working folder's library unused.
    DeleteFileW((folder / kEngineLibrary).c_str());
    EXPECT_EQ(runToEnd(folder / L"veltrano.exe", {}, working.path()), 1u);
    EXPECT_TRUE(engineLog(working.path()).empty());
}

TEST(RunnerProcess, RunsUntilClosedAndHandsArgumentsOverUntouched)
{
    TempFolder folder;
    makeInstallation(folder.path());
    // The arguments cover several cases: a differently cased check option (which must not trigger
    // the check), embedded quotes, a lone surrogate, an empty string, a non-ASCII dash and a
    // trailing backslash.
    const std::vector<std::wstring> arguments = {
        L"--Verify-Installation", L"a \"quoted\" word", L"lone \xD800 surrogate", L"", L"\u2014", L"-platform", L"C:\\x\\"};
    ChildProcess process(folder / L"veltrano.exe", arguments);
    HWND window = waitForInstanceWindow();
    ASSERT_NE(window, nullptr);
    // The title is read and the window closed only once the window is shown.
    ASSERT_TRUE(waitUntil([&] { return IsWindowVisible(window) != FALSE; }));
    wchar_t title[256];
    // GetWindowTextW returns the number of characters copied, and that number is used as the
    // length given to narrow.
    EXPECT_EQ(narrow(title, std::size_t(GetWindowTextW(window, title, 256))), windowTitle());
    EXPECT_EQ(closeInstance(window, process), 0u);
    const std::vector<std::string> lines = engineLog(folder.path());
    std::vector<std::string> received;
    // rfind(prefix, 0) == 0 is a starts-with test.
    for (const std::string &line : lines)
        if (line.rfind("argument ", 0) == 0)
            received.push_back(line);
    // The expected entries keep their order. The lone surrogate arrives as an empty entry, and the
    // dash arrives as its three UTF-8 bytes.
    EXPECT_EQ(received, (std::vector<std::string>{"argument [--Verify-Installation]", "argument [a \"quoted\" word]",
                                                  "argument []", "argument []", "argument [\xE2\x80\x94]",
                                                  "argument [-platform]", "argument [C:\\x\\]"}));
    // Exactly one hidden-to-visible entry: the window was shown once.
    EXPECT_EQ(countOf(lines, "frame hidden -> visible"), 1u);
    // "release" must be the last entry: nothing is logged after the engine is released.
    EXPECT_EQ(lines.back(), "release");
}

TEST(RunnerProcess, TwoStartsTogetherMakeOneInstance)
{
    TempFolder folder;
    makeInstallation(folder.path());
    ChildProcess first(folder / L"veltrano.exe", {L"veltrano://start/first"});
    ChildProcess second(folder / L"veltrano.exe", {L"veltrano://start/second"});
    // One of them hands its link to the other and ends with 0.
    std::optional<DWORD> firstCode, secondCode;
    // Both processes are polled with zero waits until at least one of them has ended.
    ASSERT_TRUE(waitUntil([&] {
        firstCode = first.wait(0);
        secondCode = second.wait(0);
        return firstCode || secondCode;
    }, kExitTimeoutMs));
    // If both ended, neither became the instance, so the rest of the test is meaningless.
    ASSERT_FALSE(firstCode && secondCode) << "both ended";
    ChildProcess &running = firstCode ? second : first;
    EXPECT_EQ(firstCode ? *firstCode : *secondCode, 0u);
    // The process that ended must have handed its own link to the one still running, and the link
    // must appear exactly once.
    const std::string forwarded = firstCode ? "link veltrano://start/first" : "link veltrano://start/second";
    HWND window = waitForInstanceWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(waitUntil([&] { return countOf(engineLog(folder.path()), forwarded) == 1; }));
    EXPECT_EQ(closeInstance(window, running), 0u);
    const std::vector<std::string> lines = engineLog(folder.path());
    // Both processes share the one engine log in the same folder, so a single "create " entry
    // shows that only one engine view was made.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("create ", 0) == 0; }),
              1);
}

// A start that finds the instance mutex taken waits for a window rather
// than making its own, and becomes the instance when the holder ends
// without one.
TEST(RunnerProcess, StartWaitsWhileAnotherHoldsTheInstanceMutex)
{
    // The test takes the mutex itself, initially owned, under the name the program derives from
    // its window title.
    HANDLE holder = CreateMutexW(nullptr, TRUE, instanceMutexName(windowTitle()).c_str());
    ASSERT_NE(holder, nullptr);
    // ERROR_ALREADY_EXISTS would mean something else already held the mutex, so the test could not
    // control when it is released.
    ASSERT_NE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    TempFolder folder;
    makeInstallation(folder.path());
    ChildProcess start(folder / L"veltrano.exe", {});
    // A predicate that never becomes true turns waitUntil into a 1.5 s pause that still dispatches
    // this thread's messages.
    waitUntil([] { return false; }, 1500);
    EXPECT_FALSE(start.wait(0));
    EXPECT_TRUE(engineLog(folder.path()).empty());
    EXPECT_EQ(findInstanceWindow(windowTitle()), nullptr);
    // Once the handle is released and closed, the waiting start can take the mutex and create the
    // window.
    ReleaseMutex(holder);
    CloseHandle(holder);
    HWND window = waitForInstanceWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(closeInstance(window, start), 0u);
}

TEST(RunnerProcess, LaterStartFindsTheWindowByItsUnreadTitleAndRestoresIt)
{
    TempFolder folder;
    makeInstallation(folder.path());
    ChildProcess running(folder / L"veltrano.exe", {});
    HWND window = waitForInstanceWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return IsWindowVisible(window) != FALSE; }));
    // The title is replaced by what unreadTitle gives for 3 unread, so the later start must
    // recognise the instance by that form and not only by the plain title.
    SetWindowTextW(window, widen(unreadTitle(windowTitle(), 3)).c_str());
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(waitUntil([&] { return IsIconic(window) != FALSE; }));
    // "x" comes before the link, so the link is picked from among other arguments; the later start
    // must hand it over and end with 0.
    EXPECT_EQ(runToEnd(folder / L"veltrano.exe", {L"x", L"veltrano://oauth/microsoft?code=2"}), 0u);
    EXPECT_TRUE(waitUntil([&] { return !IsIconic(window); }));
    EXPECT_EQ(countOf(engineLog(folder.path()), "link veltrano://oauth/microsoft?code=2"), 1u);
    EXPECT_EQ(closeInstance(window, running), 0u);
}

// A window of the runner's class with another version's title belongs to
// another version: the start makes its own window.
LRESULT CALLBACK plainProcedure(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

TEST(RunnerProcess, AnotherVersionsWindowIsNotAnInstance)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = plainProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    // The class name matches the runner's window class, so only the title tells this window apart.
    windowClass.lpszClassName = L"VELTRANO_RUNNER_WIN32_WINDOW";
    ASSERT_TRUE(RegisterClassW(&windowClass));
    HWND other = CreateWindowExW(0, windowClass.lpszClassName, L"Veltrano 0.75.0+1", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                 nullptr, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(other, nullptr);
    TempFolder folder;
    makeInstallation(folder.path());
    ChildProcess process(folder / L"veltrano.exe", {});
    HWND window = waitForInstanceWindow();
    ASSERT_NE(window, nullptr);
    // The window found must be the program's own, not the one created here.
    EXPECT_NE(window, other);
    EXPECT_EQ(closeInstance(window, process), 0u);
    // The window is destroyed first, because UnregisterClassW fails while windows of the class
    // still exist.
    DestroyWindow(other);
    UnregisterClassW(windowClass.lpszClassName, windowClass.hInstance);
}

} // namespace
} // namespace veltrano::runner::test
