#pragma once

#include <QString>

namespace veltrano {

// The application-support folder; created on first use.
class AppPaths {
public:
    virtual ~AppPaths() = default;
    // The absolute path of the folder, which exists when this returns.
    // Throws Failure when it cannot be found or created.
    virtual QString supportFolder() = 0;

    // The per-user folder of the platform (QStandardPaths::AppDataLocation
    // for organisation and application "Veltrano"; on Linux
    // $XDG_DATA_HOME/Veltrano/Veltrano). Using it sets those two names on
    // QCoreApplication, for the whole process.
    static AppPaths &standard();

protected:
    // Makes `path` absolute and creates it, and every missing folder above
    // it, for the owner only (0700, as the XDG base directory rules ask of
    // new folders). An existing folder is used as it is.
    static QString ensureFolder(const QString &path);
};

} // namespace veltrano
