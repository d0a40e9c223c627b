#pragma once
// The runner's end of the window-status channel: the unread count goes into
// the window title and the taskbar overlay badge, new mail flashes the
// taskbar button. The host's window and shell are reached through
// TaskbarPort; every call runs on the window's thread.

#include "platform/channel_registry.h"

#include <cstdint>
#include <string>

namespace veltrano::runner {

// The overlay description for a count above 0.
std::string unreadBadgeDescription(std::int32_t count);

class TaskbarPort {
public:
    virtual ~TaskbarPort() = default;
    virtual void setTitle(const std::string &title) = 0;
    // Overlay badge; false when the host has no taskbar, has no badge icon
    // (showOverlay only) or the shell refused.
    virtual bool clearOverlay() = 0;
    virtual bool showOverlay(const std::string &description) = 0;
    // The badge for a count above 0: by default the overlay with the
    // count's description; a host whose badge shows the number itself
    // takes the count.
    virtual bool showCount(std::int32_t count) { return showOverlay(unreadBadgeDescription(count)); }
    virtual bool isMinimised() const = 0;
    virtual bool isForeground() const = 0;
    // Flash the caption and taskbar button until the window comes to the
    // foreground, at the system's blink rate; or stop flashing.
    virtual void startFlash() = 0;
    virtual void stopFlash() = 0;
};

class WindowStatusHandler {
public:
    WindowStatusHandler(std::string baseTitle, TaskbarPort &taskbar)
        : _baseTitle(std::move(baseTitle)), _taskbar(taskbar)
    {
    }

    // "setUnreadCount" (a 32-bit integer), "alertNewMail"; any other method
    // is not implemented. Exactly one reply per call.
    ChannelReply handle(const std::string &method, const ChannelValue &argument);
    // Sets the badge for count (cleared for 0 or less); false on failure.
    bool applyUnreadBadge(std::int32_t count);
    // The shell made a new taskbar button: show the last accepted count.
    void reapplyBadge() { applyUnreadBadge(_lastUnreadCount); }

    const std::string &baseTitle() const { return _baseTitle; }
    std::int32_t lastUnreadCount() const { return _lastUnreadCount; }

private:
    ChannelReply setUnreadCount(const ChannelValue &argument);

    std::string _baseTitle;
    TaskbarPort &_taskbar;
    // The last count whose badge was applied.
    std::int32_t _lastUnreadCount = 0;
};

} // namespace veltrano::runner
