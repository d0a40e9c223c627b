/*
 * Decides whether this start runs as the instance or hands over to one already running. The start
 * takes a named mutex built from the base title and the user's SID. A new mutex means this start
 * runs. An existing one means it polls for the running window, then forwards the launch link to
 * that window and raises it.
 */
#include "single_instance.h"

#include "launch_link_forwarding.h"
#include "runner/core/window_title.h"
#include "wide_text.h"
#include "win32_window.h"

#include <sddl.h>

#include <vector>

namespace veltrano::runner {
namespace {

constexpr DWORD kPollMs = 50;

std::wstring currentUserSid()
{
    HANDLE token = nullptr;
    // Any failure yields an empty SID, and instanceMutexName then leaves the SID out of the name.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    std::wstring sid;
    DWORD size = 0;
    // The first call only reports the size TokenUser needs; if the token cannot be queried, size
    // stays 0 and the conversion is skipped.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    wchar_t *text = nullptr;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &text)) {
        sid = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}

HWND handOver(HWND window, const std::optional<std::string> &launchLink)
{
    if (launchLink)
        forwardLaunchLink(window, *launchLink); // the running window may refuse it; it still comes forward
    bringToFront(window);
    return window;
}

} // namespace

std::wstring instanceMutexName(const std::string &baseTitle)
{
    // The loop below starts at index 6, the first character after "Local\", so a title "A\B" gives
    // "Local\A/B" and the prefix stays the only namespace separator.
    std::wstring name = L"Local\\" + widen(baseTitle);
    const std::wstring sid = currentUserSid();
    if (!sid.empty())
        name += L" " + sid;
    // Only the namespace prefix may hold a backslash.
    for (std::size_t i = 6; i < name.size(); ++i)
        if (name[i] == L'\\')
            name[i] = L'/';
    return name;
}

HWND findInstanceWindow(const std::string &baseTitle)
{
    HWND window = nullptr;
    // Passing the previous match as the child-after argument walks every top-level window of the
    // class, so a window with another title does not end the search.
    while ((window = FindWindowExW(nullptr, window, Win32Window::kClassName, nullptr))) {
        wchar_t title[512];
        const int n = GetWindowTextW(window, title, 512);
        if (n > 0 && isInstanceTitle(narrow(title, std::size_t(n)), baseTitle))
            return window;
    }
    return nullptr;
}

void bringToFront(HWND window)
{
    if (IsIconic(window))
        ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

InstanceClaim claimInstance(const std::string &baseTitle, const std::optional<std::string> &launchLink,
                            DWORD windowWaitMs)
{
    // Deliberately never closed: the process holds it until it ends.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, instanceMutexName(baseTitle).c_str());
    // Read at once, before another call can overwrite the last error; when the mutex already
    // existed, TRUE does not give this start ownership.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (!mutex) {
        // No mutex to be had: the window search alone decides.
        if (HWND window = findInstanceWindow(baseTitle)) {
            handOver(window, launchLink);
            return InstanceClaim::HandedOver;
        }
        return InstanceClaim::Claimed;
    }
    if (!existed)
        return InstanceClaim::Claimed;
    // With the default 30000 ms and 50 ms polls, the window is searched for at most about 600
    // times.
    const ULONGLONG deadline = GetTickCount64() + windowWaitMs;
    for (;;) {
        if (HWND window = findInstanceWindow(baseTitle)) {
            handOver(window, launchLink);
            return InstanceClaim::HandedOver;
        }
        // The holder ended (or abandoned the mutex) before showing a window:
        // this start becomes the instance.
        const DWORD wait = WaitForSingleObject(mutex, kPollMs);
        // Either result gives this start the mutex, which it keeps from then on.
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
            return InstanceClaim::Claimed;
        if (GetTickCount64() >= deadline)
            return InstanceClaim::Unreachable;
    }
}

} // namespace veltrano::runner
