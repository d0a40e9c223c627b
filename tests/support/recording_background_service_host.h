#pragma once
// A background service host for tests: a test sends events by name, and the
// host records stop requests and the persistent notification's texts.

#include "platform/background_service_host.h"

#include <QHash>
#include <QStringList>

#include <memory>

namespace veltrano {

class RecordingBackgroundServiceHost : public BackgroundServiceHost {
public:
    std::unique_ptr<HostSubscription> on(const QString &event, EventHandler handler) override
    {
        const int id = ++_next;
        _handlers.insert(id, {event, std::move(handler)});
        return std::make_unique<Subscription>(*this, id);
    }
    QCoro::Task<void> stopService() override
    {
        ++stopRequests;
        co_return;
    }
    bool hasPersistentNotification() const override { return true; }
    void setNotification(const QString &title, const QString &content) override
    {
        notifications.append(title + QStringLiteral(": ") + content);
    }

    // Delivers the event to every current subscriber of its name.
    void send(const QString &event)
    {
        const auto handlers = _handlers;
        for (const auto &entry : handlers)
            if (entry.first == event)
                entry.second(std::nullopt);
    }
    int subscribers() const { return int(_handlers.size()); }

    int stopRequests = 0;
    QStringList notifications;

private:
    class Subscription : public HostSubscription {
    public:
        Subscription(RecordingBackgroundServiceHost &host, int id) : _host(host), _id(id) {}
        ~Subscription() override { _host._handlers.remove(_id); }

    private:
        RecordingBackgroundServiceHost &_host;
        int _id;
    };

    int _next = 0;
    QHash<int, std::pair<QString, EventHandler>> _handlers;
};

} // namespace veltrano
