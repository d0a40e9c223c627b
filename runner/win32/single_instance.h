#pragma once
// One window per user and version. A start first takes a named mutex; the
// start that gets it runs, and a start that finds it taken waits for the
// running instance's window, hands it this start's launch link, brings it
// to the front and ends. Searching for the window alone would let two
// starts close together both miss each other and both open the same stores.

#include <windows.h>

#include <optional>
#include <string>

namespace veltrano::runner {

enum class InstanceClaim {
    // This start is the instance; the mutex is held until the process ends.
    Claimed,
    // The running window took the start over.
    HandedOver,
    // Another start holds the mutex but showed no window in time.
    Unreachable,
};

// "Local\" (this logon session) + the user's SID + the base title, which
// carries the version: another version is another instance.
std::wstring instanceMutexName(const std::string &baseTitle);
// A top-level window of the runner's class whose title is the base title,
// alone or with the unread suffix.
HWND findInstanceWindow(const std::string &baseTitle);
// Restores the window if it is minimised and brings it to the foreground.
void bringToFront(HWND window);

InstanceClaim claimInstance(const std::string &baseTitle, const std::optional<std::string> &launchLink,
                            DWORD windowWaitMs = 30000);

} // namespace veltrano::runner
