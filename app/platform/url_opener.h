#pragma once

#include <QString>

#include <functional>

namespace veltrano {

// Opens a vetted web address in the default browser.
class UrlOpener {
public:
    // What became of an address that was taken: true when it opened, false
    // when it did not after all.
    using Outcome = std::function<void(bool opened)>;

    virtual ~UrlOpener() = default;

    // False when it could not open the address. An opener that learns the
    // outcome only later (the desktop's portal answers over the bus) answers
    // true once the address is on its way, and a later failure is not heard.
    virtual bool open(const QString &url) = 0;

    // As open(), and when it answers true, `outcome` hears once what became
    // of the address: on the calling thread, maybe before this returns, maybe
    // after the caller is gone (it must guard what it touches). Nothing is
    // heard after false. An opener whose answer is final reports it at once.
    virtual bool openReporting(const QString &url, Outcome outcome)
    {
        if (!open(url))
            return false;
        outcome(true);
        return true;
    }
};

} // namespace veltrano
