#include "platform/app_paths.h"

#include "core/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace veltrano {

namespace {

const QString kName = QStringLiteral("Veltrano");

class StandardAppPaths : public AppPaths {
public:
    StandardAppPaths()
    {
        // AppDataLocation is built from these names.
        QCoreApplication::setOrganizationName(kName);
        QCoreApplication::setApplicationName(kName);
    }

    QString supportFolder() override
    {
        return ensureFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    }
};

} // namespace

AppPaths &AppPaths::standard()
{
    static StandardAppPaths paths;
    return paths;
}

QString AppPaths::ensureFolder(const QString &path)
{
    if (path.isEmpty())
        throw Failure(QStringLiteral("The application-support folder could not be found."));
    const QString folder = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(folder).isDir())
        return folder;

    // Create from the top down; mkdir with a mode, so no folder is ever
    // open to others, not even for a moment.
    QStringList missing;
    for (QString at = folder; !QFileInfo::exists(at); at = QFileInfo(at).path()) {
        missing.prepend(at);
        if (QFileInfo(at).path() == at)
            break;
    }
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    for (const QString &at : missing) {
        // Another process may create it at the same time.
        if (!QDir().mkdir(at, ownerOnly) && !QFileInfo(at).isDir())
            break;
    }
    if (!QFileInfo(folder).isDir())
        throw Failure(QStringLiteral("The application-support folder could not be created."));
    return folder;
}

} // namespace veltrano
