/*
 * Host services for the Qt runner: the arguments, the root container widget, and a channel
 * registry and platform services of its own.
 */
#pragma once

#include "platform/host_services.h"

namespace veltrano::runner {

class QtHostServices : public HostServices {
public:
    QtHostServices(std::vector<std::string> arguments, QWidget *container)
        : _arguments(std::move(arguments)), _container(container)
    {
    }
    // Returns a copy on each call.
    std::vector<std::string> arguments() const override { return _arguments; }
    QWidget *rootContainer() override { return _container; }
    ChannelRegistry &channels() override { return _channels; }
    PlatformServices &platform() override { return _platform; }

private:
    std::vector<std::string> _arguments;
    // Not deleted by these services.
    QWidget *_container;
    ChannelRegistry _channels;
    PlatformServices _platform;
};

} // namespace veltrano::runner
