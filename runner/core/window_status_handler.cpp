#include "window_status_handler.h"

#include "window_title.h"

#include <algorithm>
#include <limits>

namespace veltrano::runner {

std::string unreadBadgeDescription(std::int32_t count)
{
    return std::to_string(count) + (count == 1 ? " unread message" : " unread messages");
}

ChannelReply WindowStatusHandler::handle(const std::string &method, const ChannelValue &argument)
{
    if (method == "setUnreadCount")
        return setUnreadCount(argument);
    if (method == "alertNewMail") {
        if (_taskbar.isMinimised() || !_taskbar.isForeground())
            _taskbar.startFlash();
        return ChannelReply::success();
    }
    return ChannelReply::notImplemented();
}

ChannelReply WindowStatusHandler::setUnreadCount(const ChannelValue &argument)
{
    // Only an integer that fits in 32 bits is a count; booleans, reals, texts
    // and larger integers are refused before anything changes.
    const auto *value = std::get_if<std::int64_t>(&argument);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max())
        return ChannelReply::error("invalid-count", "Unread count must be an integer.");
    const std::int32_t count = std::max(std::int32_t(*value), std::int32_t(0));
    _taskbar.setTitle(unreadTitle(_baseTitle, count));
    if (!applyUnreadBadge(count))
        return ChannelReply::error("taskbar-unavailable", "Windows could not update the unread taskbar badge.");
    if (count == 0 && _lastUnreadCount > 0)
        _taskbar.stopFlash();
    _lastUnreadCount = count;
    return ChannelReply::success();
}

bool WindowStatusHandler::applyUnreadBadge(std::int32_t count)
{
    if (count <= 0)
        return _taskbar.clearOverlay();
    return _taskbar.showCount(count);
}

} // namespace veltrano::runner
