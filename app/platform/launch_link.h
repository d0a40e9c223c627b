#pragma once
// The launch-link receiver: the link with which the operating system started
// this process (a registered custom-scheme link), if any. Only the link of
// this start is reported; links that reach an already running instance come
// through the host's LaunchLinkInbox.

#include <QString>

#include <optional>

namespace veltrano {

class LaunchLink {
public:
    virtual ~LaunchLink() = default;
    virtual std::optional<QString> initialLink() const = 0;
};

// The link the host handed over at start (PlatformServices::launchLink),
// or a given one in tests; an empty text means the process was started
// without a link.
class FixedLaunchLink : public LaunchLink {
public:
    explicit FixedLaunchLink(QString link = {}) : _link(std::move(link)) {}
    std::optional<QString> initialLink() const override
    {
        return _link.isEmpty() ? std::nullopt : std::optional<QString>(_link);
    }

private:
    QString _link;
};

} // namespace veltrano
