#pragma once
// The application's client of the runner's window-status channel, which
// sets the window title's unread suffix and the taskbar badge, and flashes
// the taskbar button for new mail. Every call reports whether the runner
// handled it: false while no handler is registered for the channel (as on a
// host without a taskbar), or when the handler refuses or fails.

#include "platform/channel_registry.h"

#include <cstdint>

namespace veltrano {

class WindowsUnreadIndicator {
public:
    static constexpr char channelName[] = "com.quendravolix.veltrano/window-status";

    // The registry must outlive the indicator.
    explicit WindowsUnreadIndicator(const ChannelRegistry &channels) : _channels(&channels) {}

    // "setUnreadCount" with the count. The channel carries every integer as
    // one 64-bit kind; the runner accepts only counts that fit in 32 bits
    // (shown as max(count, 0)) and refuses others with "invalid-count", as
    // a 32-bit-only codec peer would.
    bool setUnreadCount(std::int64_t count) const;
    // "alertNewMail": flashes the taskbar button when the window is
    // minimised or in the background.
    bool alertNewMail() const;

private:
    bool invoke(const char *method, const ChannelValue &argument) const;

    const ChannelRegistry *_channels;
};

} // namespace veltrano
