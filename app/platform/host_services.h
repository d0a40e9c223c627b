#pragma once
// What the host program hands the application: its only view of the host.
// Compiled by both sides with the same compiler; the runner never links the
// application library, it only loads it and calls the exported entry.

#include "platform/channel_registry.h"
#include "platform/launch_link_inbox.h"

#include <string>
#include <vector>

class QWidget;

namespace veltrano {

class SecureStore;
class UrlOpener;
class NotificationService;

struct PlatformServices {
    // Null members mean "use the application's built-in implementation".
    SecureStore *secureStore = nullptr;
    UrlOpener *urlOpener = nullptr;
    NotificationService *notifications = nullptr;
    // The launch link the process was started with, if any (UTF-8).
    std::string launchLink;
    // Launch links handed over by later starts while this one runs.
    LaunchLinkInbox forwardedLinks;
};

class HostServices {
public:
    virtual ~HostServices() = default;
    // Command-line arguments meant for the application, UTF-8.
    virtual std::vector<std::string> arguments() const = 0;
    // The widget into which the application installs its root screen.
    virtual QWidget *rootContainer() = 0;
    virtual ChannelRegistry &channels() = 0;
    virtual PlatformServices &platform() = 0;
};

} // namespace veltrano

// The one symbol app.so exports. Returns 0 when the application is installed
// into the container; the host then runs the event loop.
extern "C" int veltrano_app_start(veltrano::HostServices *host);
using VeltranoAppStart = int (*)(veltrano::HostServices *);
#define VELTRANO_APP_ENTRY_SYMBOL "veltrano_app_start"
