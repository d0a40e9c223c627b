#pragma once
// One window per user and version on this host. A start first takes an
// exclusive lock on "<runtime folder>/veltrano-<version>.lock"; the start
// that gets it is the instance and listens on the socket beside it
// ("...socket", LinkHandOverServer). A start that finds the lock taken
// connects to that socket, hands over its launch link (or asks the window
// to come forward) and ends. The lock decides, not the socket alone: two
// starts close together would otherwise both miss each other and both open
// the same stores. The folder is the user's private runtime folder
// (XDG_RUNTIME_DIR, mode 0700) or, without one, the user's private data
// folder (instancePaths), and the version is part of the names, so
// another user or another version is another instance. The kernel drops
// the lock when the process ends, so a crashed instance leaves nothing that
// blocks the next start.
//
// States of a claim: trying (lock busy, nobody answering yet) -> Claimed
// (lock taken: this start runs), HandedOver (the instance answered that it
// took the start), or Unreachable (the holder kept the lock but did not take
// the start within the wait: it never listened, had no room each time, or
// did not answer). A frame once written is answered for until the wait ends,
// never written again beside it: a busy instance reads every frame it was
// sent when it comes back, and would take the link once per copy.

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
// This user's folder for them and this build's version: the runtime folder,
// or, when there is none, the application's private data folder (made with
// mode 0700 when missing, closed to others when open to them). Nothing,
// with the reason in `problem`, when that folder is not this user's own.
std::optional<InstancePaths> instancePaths(QString *problem = nullptr);
// True when `folder` is a folder (not a link) owned by this user and closed
// to others, after creating it (and what is missing above it) with mode
// 0700 and closing it to others where needed; otherwise false with the
// reason in `problem`.
bool ownPrivateFolder(const QString &folder, QString *problem);

enum class InstanceClaim { Claimed, HandedOver, Unreachable };

// Connects to the instance's socket and hands over the frame for `link`
// (link_hand_over.h), connecting and writing within `timeout`; true only
// when the instance answered kHandOverTaken within `answerWait` after that.
// False when nobody listens, when the instance closed the connection without
// an answer (it had no room for it) or refused the frame: the start has not
// been taken and may try again. False also when the answer did not come in
// time; the instance may then still take the frame later, so a caller that
// tries again after that may hand the link over twice.
bool handOverLink(const QString &socket, const std::optional<std::string> &link,
                  std::chrono::milliseconds timeout = kHandOverTimeout,
                  std::chrono::milliseconds answerWait = kHandOverTimeout);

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
