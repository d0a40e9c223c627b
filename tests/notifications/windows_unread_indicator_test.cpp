#include "notifications/windows_unread_indicator.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace veltrano {
namespace {

TEST(WindowsUnreadIndicator, ReportsWhetherTheRunnerHandledEachCall)
{
    ChannelRegistry channels;
    const WindowsUnreadIndicator indicator(channels);
    EXPECT_FALSE(indicator.setUnreadCount(3));
    EXPECT_FALSE(indicator.alertNewMail());

    std::vector<std::pair<std::string, ChannelValue>> calls;
    channels.registerHandler("com.quendravolix.veltrano/window-status",
                             [&](const std::string &method, const ChannelValue &argument) {
                                 calls.emplace_back(method, argument);
                                 return ChannelReply{};
                             });
    EXPECT_TRUE(indicator.setUnreadCount(2'147'483'647));
    EXPECT_TRUE(indicator.alertNewMail());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, "setUnreadCount");
    EXPECT_EQ(calls[0].second, ChannelValue(std::int64_t(2'147'483'647)));
    EXPECT_EQ(calls[1].first, "alertNewMail");
    EXPECT_EQ(calls[1].second, ChannelValue());

    channels.registerHandler("com.quendravolix.veltrano/window-status",
                             [](const std::string &, const ChannelValue &) {
                                 ChannelReply refused;
                                 refused.ok = false;
                                 refused.errorCode = "no-taskbar";
                                 return refused;
                             });
    EXPECT_FALSE(indicator.setUnreadCount(1));
    channels.registerHandler("com.quendravolix.veltrano/window-status",
                             [](const std::string &, const ChannelValue &) -> ChannelReply {
                                 throw std::runtime_error("window gone");
                             });
    EXPECT_FALSE(indicator.alertNewMail());
}

} // namespace
} // namespace veltrano
