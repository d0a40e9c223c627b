#pragma once
// The operating system's host of long-running background services. A host
// runs a service's entry point in a worker of its own and sends it named
// events (the instant mail service listens to "stop" and "reload"); the
// service may ask the host to stop it, and on hosts that keep a persistent
// notification while a service runs it sets that notification's texts.
//
// Nothing backs this on the product's platform: the unavailable host starts
// nothing, so no background service ever runs there.

#include "core/errors.h"

#include <QCoroTask>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace veltrano {

// Destroying it ends the subscription.
class HostSubscription {
public:
    virtual ~HostSubscription() = default;
};

class BackgroundServiceHost {
public:
    using EventHandler = std::function<void(const std::optional<QVariantMap> &data)>;

    virtual ~BackgroundServiceHost() = default;
    // Calls `handler` from the event loop for every event of that name until
    // the subscription is destroyed.
    virtual std::unique_ptr<HostSubscription> on(const QString &event, EventHandler handler) = 0;
    virtual QCoro::Task<void> stopService() = 0;
    virtual bool hasPersistentNotification() const { return false; }
    virtual void setNotification(const QString &title, const QString &content)
    {
        (void)title;
        (void)content;
    }
};

// What the product has: starting a service fails, and nothing is ever sent.
class UnavailableBackgroundServiceHost : public BackgroundServiceHost {
public:
    QCoro::Task<void> start(std::function<QCoro::Task<void>(BackgroundServiceHost &)>)
    {
        throw StateError(QStringLiteral("Background services are not available on this system."));
        co_return;
    }
    std::unique_ptr<HostSubscription> on(const QString &, EventHandler) override
    {
        return std::make_unique<HostSubscription>();
    }
    QCoro::Task<void> stopService() override { co_return; }
};

} // namespace veltrano
