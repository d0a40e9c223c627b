#pragma once
// The unread count on the program's launcher (its dock or panel entry),
// where the desktop offers a launcher service.

#include <cstdint>

namespace veltrano::runner {

class LauncherEntry {
public:
    virtual ~LauncherEntry() = default;
    // Shows the count on the entry, or hides it for 0; false when the
    // desktop offers no launcher service.
    virtual bool showCount(std::int32_t count) = 0;
};

// A desktop without a launcher service (no session bus): every update
// fails, so the window-status channel answers "taskbar-unavailable" and
// only the window title carries the count.
class UnavailableLauncherEntry : public LauncherEntry {
public:
    bool showCount(std::int32_t) override { return false; }
};

} // namespace veltrano::runner
