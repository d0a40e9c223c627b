#pragma once

#include "platform/host_services.h"

#include <QStringList>

namespace veltrano::runner {

class QtHostServices : public HostServices {
public:
    QtHostServices(QStringList arguments, QWidget *container);
    std::vector<std::string> arguments() const override;
    QWidget *rootContainer() override { return _container; }
    ChannelRegistry &channels() override { return _channels; }
    PlatformServices &platform() override { return _platform; }

private:
    QStringList _arguments;
    QWidget *_container;
    ChannelRegistry _channels;
    PlatformServices _platform;
};

} // namespace veltrano::runner
