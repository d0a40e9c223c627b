#include "notifications/windows_unread_indicator.h"

#include <exception>

namespace veltrano {

bool WindowsUnreadIndicator::setUnreadCount(std::int64_t count) const
{
    return invoke("setUnreadCount", ChannelValue(count));
}

bool WindowsUnreadIndicator::alertNewMail() const { return invoke("alertNewMail", ChannelValue()); }

bool WindowsUnreadIndicator::invoke(const char *method, const ChannelValue &argument) const
{
    try {
        return _channels->invoke(channelName, method, argument).ok;
    } catch (const std::exception &) {
        // A handler that throws has not shown the count.
        return false;
    }
}

} // namespace veltrano
