#pragma once
// AppPaths at a given folder, for tests and tools.

#include "platform/app_paths.h"

namespace veltrano {

class FixedAppPaths : public AppPaths {
public:
    explicit FixedAppPaths(QString folder) : _folder(std::move(folder)) {}
    QString supportFolder() override { return ensureFolder(_folder); }

private:
    QString _folder;
};

} // namespace veltrano
