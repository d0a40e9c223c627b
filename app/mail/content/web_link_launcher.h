#pragma once
// Opens vetted web links in the system's default browser.

#include <QUrl>

namespace veltrano {
class UrlOpener;
}

namespace veltrano::content {

class WebLinkLauncher {
public:
    explicit WebLinkLauncher(UrlOpener &opener) : _opener(opener) {}

    // False, without touching the platform, when the URL gate refuses the
    // link; otherwise what the platform reports. Errors the platform raises
    // reach the caller.
    bool open(const QUrl &url) const;

private:
    UrlOpener &_opener;
};

} // namespace veltrano::content
