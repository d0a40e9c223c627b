#pragma once

#include <QString>

namespace veltrano {

// Opens a vetted web address in the default browser; false when it could not.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const QString &url) = 0;
};

} // namespace veltrano
