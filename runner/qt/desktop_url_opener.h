#pragma once
// The host's URL opener: the user's default browser, asked through the
// desktop (QDesktopServices, which runs xdg-open on this platform). The
// application hands it only addresses that its link gate let through; it
// still opens nothing but an absolute http or https address with a host, so
// that no file, script or other program's scheme reaches the desktop from
// here whatever a caller passes.

#include "platform/url_opener.h"

namespace veltrano::runner {

class DesktopUrlOpener : public UrlOpener {
public:
    bool open(const QString &url) override;
};

} // namespace veltrano::runner
