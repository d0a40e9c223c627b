#pragma once
// Named message channels between the application and its host. Qt-free so
// that the runner's portable core can serve them.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>

namespace veltrano {

using ChannelValue = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

struct ChannelReply {
    bool ok = true;
    ChannelValue value;
    std::string errorCode; // kebab-case, set when !ok
    std::string errorMessage;
    // The handler does not know the method (the not-implemented answer).
    bool unimplemented = false;

    static ChannelReply success(ChannelValue v = {}) { return {true, std::move(v), {}, {}}; }
    static ChannelReply error(std::string code, std::string message = {})
    {
        return {false, {}, std::move(code), std::move(message)};
    }
    static ChannelReply notImplemented() { return {false, {}, {}, {}, true}; }
};

using ChannelHandler = std::function<ChannelReply(const std::string &method, const ChannelValue &argument)>;

class ChannelRegistry {
public:
    void registerHandler(const std::string &channel, ChannelHandler handler) { _handlers[channel] = std::move(handler); }
    void unregisterHandler(const std::string &channel) { _handlers.erase(channel); }
    bool has(const std::string &channel) const { return _handlers.count(channel) != 0; }
    // A channel without a handler gives the not-implemented answer, as the
    // engine's transport does for a call that finds no handler.
    ChannelReply invoke(const std::string &channel, const std::string &method, const ChannelValue &argument = {}) const
    {
        auto it = _handlers.find(channel);
        if (it == _handlers.end())
            return ChannelReply::notImplemented();
        return it->second(method, argument);
    }

private:
    std::map<std::string, ChannelHandler> _handlers;
};

} // namespace veltrano
