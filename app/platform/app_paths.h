#pragma once

#include <QString>

namespace veltrano {

// The application-support folder; created on first use.
class AppPaths {
public:
    virtual ~AppPaths() = default;
    virtual QString supportFolder() = 0;

    static AppPaths &standard();
};

} // namespace veltrano
