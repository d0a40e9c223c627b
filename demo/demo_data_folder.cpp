#include "demo_data_folder.h"

#include "platform/fixed_app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace veltrano::demo {

namespace {

[[noreturn]] void refuse(const QString &sentence) { throw std::runtime_error(sentence.toStdString()); }

} // namespace

QString DemoDataFolder::prepare(const QString &path)
{
    const QString folder = QDir::cleanPath(QDir(path).absolutePath());
    const QFileInfo info(folder);
    const QString marker = QDir(folder).filePath(QLatin1String(kMarker));
    if (info.exists() && (!info.isDir() || info.isSymLink()))
        refuse(QStringLiteral("%1 is not a folder.").arg(folder));
    if (info.exists() && !QFileInfo(marker).isFile() &&
        !QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        refuse(QStringLiteral("%1 holds files that the demo did not make; choose another folder.").arg(folder));

    // Entries are removed one by one, never the folder itself, so a folder
    // that another program watches or that has special rights stays.
    // removeRecursively() removes links, never what they point to.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                  : QFile::remove(entry.filePath());
        if (!removed)
            refuse(QStringLiteral("%1 could not be emptied.").arg(folder));
    }
    // FixedAppPaths creates missing folders for the owner only, as the
    // application does.
    FixedAppPaths(folder).supportFolder();
    QFile file(marker);
    if (!file.open(QIODevice::WriteOnly) || file.write("The Veltrano demo's data; emptied at each demo start.\n") < 0)
        refuse(QStringLiteral("%1 could not be written.").arg(folder));
    return folder;
}

} // namespace veltrano::demo
