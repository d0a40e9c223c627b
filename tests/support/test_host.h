#pragma once
// A host for the application's entry and start-up in tests: a container
// widget of its own, a channel registry, and platform services whose secure
// storage is in memory unless a test clears it (null means the
// application's built-in implementation).

#include "platform/host_services.h"
#include "support/memory_secure_store.h"

#include <QWidget>

#include <memory>

namespace veltrano::test {

class TestHost : public HostServices {
public:
    explicit TestHost(QWidget *container, SecureStore *secureStore = nullptr) : _container(container)
    {
        _platform.secureStore = secureStore;
    }
    std::vector<std::string> arguments() const override { return {}; }
    QWidget *rootContainer() override { return _container; }
    ChannelRegistry &channels() override { return _channels; }
    PlatformServices &platform() override { return _platform; }

private:
    QWidget *_container;
    ChannelRegistry _channels;
    PlatformServices _platform;
};

} // namespace veltrano::test
