#pragma once
// Opens a web address with the desktop's own opener, xdg-open, found on
// PATH, and hears how it ended: its exit status is the outcome. xdg-open
// exits 0 once the address is handed to a browser and non-zero when it
// cannot open it (3 when the desktop has no opener or browser at all).
//
// Some openers stay in the foreground for as long as the browser runs, so
// the exit is awaited for a short while only (the settle time): a non-zero
// exit within it means not opened; exit 0, or still running when it is
// over, means opened. The process is left to run on its own either way (in
// a session of its own, as a detached start would be); it is reaped when it
// ends, while this object lives.
//
// The address stands on xdg-open's command line, which is why the portal is
// asked first (PortalUrlOpener). Its output goes to /dev/null, not to ours:
// an opener's complaint quotes the address, and a sign-in's address carries
// its state.
//
// States of one run: running --exit--> ended (outcome: exit 0)
//                    running --settle time--> reported (opened) --exit--> ended
// Nothing blocks the calling thread: the exit is watched through a pidfd on
// the event loop (or, where the kernel has none, by a short poll).

#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace veltrano::runner {

class XdgOpen {
public:
    static constexpr std::chrono::milliseconds kSettle{3'000};
    using Done = std::function<void(bool opened)>;

    explicit XdgOpen(std::chrono::milliseconds settle = kSettle) : _settle(settle) {}

    // Starts xdg-open for `address`; `done` hears later, once, on this
    // thread, whether it opened. False at once, with nothing started and
    // `done` dropped, when there is no xdg-open on PATH or it cannot start.
    // Runs still watched when this object goes are dropped unheard.
    bool open(const QUrl &address, Done done);
    // Runs whose opener has not ended yet (reported or not).
    int running() const { return *_running; }

private:
    std::chrono::milliseconds _settle;
    std::shared_ptr<int> _running = std::make_shared<int>(0);
    std::unique_ptr<QObject> _runs = std::make_unique<QObject>();
};

} // namespace veltrano::runner
