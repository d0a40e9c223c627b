#pragma once
// Launch links that reach the running instance after it started: a later
// start of the program handed its link over (the host has checked it: the
// program's scheme, well-formed UTF-8, bounded). The application installs
// one receiver; the host delivers each link once, on the UI thread. Qt-free,
// so that the host builds it without the application library. Tests deliver
// links to it directly.

#include <functional>
#include <string>

namespace veltrano {

class LaunchLinkInbox {
public:
    using Receiver = std::function<void(const std::string &link)>;

    // Replaces the receiver; an empty one drops later links.
    void setReceiver(Receiver receiver) { _receiver = std::move(receiver); }
    // False, and the link is dropped, when no receiver is installed.
    bool deliver(const std::string &link) const
    {
        if (!_receiver)
            return false;
        _receiver(link);
        return true;
    }

private:
    Receiver _receiver;
};

} // namespace veltrano
