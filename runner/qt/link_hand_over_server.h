#pragma once
// The instance's end of the hand-over: takes the frames of later starts
// (link_hand_over.h) on its local socket and passes each taken one on, on
// the UI thread. Only this user can reach the socket (it is made with
// user-only access in the user's private runtime folder); each connection
// is still read with bounds: at most kMaxConnections at once, `timeout` to
// deliver the whole frame, nothing read past the frame, and a link that
// acceptableLaunchLink refuses is answered kHandOverRefused and dropped.

#include "runner/core/link_hand_over.h"

#include <QLocalServer>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QLocalSocket;

namespace veltrano::runner {

class LinkHandOverServer : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxConnections = 4;
    // A taken frame: its link, or nothing when the start had none (the
    // window is only to come forward).
    using Taken = std::function<void(const std::optional<std::string> &link)>;

    explicit LinkHandOverServer(Taken taken, std::chrono::milliseconds timeout = kHandOverTimeout,
                                QObject *parent = nullptr);

    // Replaces whatever is at `socket` (a socket left by an instance that
    // ended), so call it only while holding the instance lock.
    bool listen(const QString &socket);
    QString errorString() const { return _server.errorString(); }
    int openConnections() const { return _open; }

private:
    void acceptPending();
    void serve(QLocalSocket *connection);

    Taken _taken;
    std::chrono::milliseconds _timeout;
    int _open = 0;
    // Last: its connections end first, while the count is still there.
    QLocalServer _server;
};

} // namespace veltrano::runner
