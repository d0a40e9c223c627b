#pragma once
// One window per user and version on this host. A start first takes an
// exclusive lock on "<runtime folder>/veltrano-<version>.lock"; the start
// that gets it is the instance and listens on the socket beside it
// ("...socket", LinkHandOverServer). A start that finds the lock taken
// connects to that socket, hands over its launch link (or asks the window
// to come forward) and ends. The lock decides, not the socket alone: two
// starts close together would otherwise both miss each other and both open
// the same stores. The runtime folder is the user's private one
// (XDG_RUNTIME_DIR, mode 0700), and the version is part of the names, so
// another user or another version is another instance. The kernel drops
// the lock when the process ends, so a crashed instance leaves nothing that
// blocks the next start.
//
// States of a claim: trying (lock busy, nobody answering yet) -> Claimed
// (lock taken: this start runs), HandedOver (the instance answered the
// connection), or Unreachable (the holder kept the lock but never listened
// within the wait).

#include "runner/core/link_hand_over.h"

#include <QString>

#include <chrono>
#include <optional>
#include <string>

namespace veltrano::runner {

struct InstancePaths {
    QString lock;
    QString socket;
};

// The paths in `runtimeFolder` for `version`; nothing when there is no
// runtime folder.
std::optional<InstancePaths> instancePaths(const QString &runtimeFolder, const std::string &version);
// The user's runtime folder and this build's version.
std::optional<InstancePaths> instancePaths();

enum class InstanceClaim { Claimed, HandedOver, Unreachable };

// Connects to the instance's socket and hands over the frame for `link`
// (link_hand_over.h); true once the instance took the connection and the
// frame was sent, whatever it answered within `timeout`. False when nobody
// listens.
bool handOverLink(const QString &socket, const std::optional<std::string> &link,
                  std::chrono::milliseconds timeout = kHandOverTimeout);

class LocalInstance {
public:
    static constexpr std::chrono::seconds kDefaultWait{30};

    explicit LocalInstance(InstancePaths paths) : _paths(std::move(paths)) {}
    // Releases the lock: the claim ends with this object.
    ~LocalInstance();
    LocalInstance(const LocalInstance &) = delete;
    LocalInstance &operator=(const LocalInstance &) = delete;

    // Once per object. Without a lock file to be had (an unwritable folder)
    // the socket alone decides: an instance that answers takes the start,
    // else this start runs.
    InstanceClaim claim(const std::optional<std::string> &link, std::chrono::milliseconds wait = kDefaultWait,
                        std::chrono::milliseconds handOverTimeout = kHandOverTimeout);
    const InstancePaths &paths() const { return _paths; }

private:
    bool tryLock();

    InstancePaths _paths;
    int _lock = -1;
};

} // namespace veltrano::runner
