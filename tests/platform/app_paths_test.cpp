#include "core/errors.h"
#include "platform/fixed_app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace veltrano {
namespace {

int modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

TEST(AppPaths, AFixedFolderIsCreatedWithMissingParentsForTheOwnerOnly)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString folder = temp.filePath(QStringLiteral("a/b/support"));
    FixedAppPaths paths(folder);
    EXPECT_EQ(paths.supportFolder(), folder);
    for (const QString &created : {temp.filePath(QStringLiteral("a")), temp.filePath(QStringLiteral("a/b")), folder})
        EXPECT_EQ(modeOf(created), 0700) << created.toStdString();
    // Later calls use the folder as it is.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                      QFile::ExeGroup);
    EXPECT_EQ(paths.supportFolder(), folder);
    EXPECT_EQ(modeOf(folder), 0750);
}

TEST(AppPaths, AFileInTheWayFails)
{
    QTemporaryDir temp;
    QFile file(temp.filePath(QStringLiteral("support")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    for (const QString &folder : {file.fileName(), file.fileName() + QStringLiteral("/below")}) {
        FixedAppPaths paths(folder);
        try {
            paths.supportFolder();
            ADD_FAILURE() << "no failure for " << folder.toStdString();
        } catch (const Failure &e) {
            EXPECT_EQ(e.message(), QStringLiteral("The application-support folder could not be created."));
        }
    }
}

TEST(AppPaths, TheStandardFolderIsVeltranoUnderTheUserDataFolder)
{
    QTemporaryDir temp;
    const bool hadData = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(temp.filePath(QStringLiteral("data"))));
    const QString folder = AppPaths::standard().supportFolder();
    if (hadData)
        qputenv("XDG_DATA_HOME", savedData);
    else
        qunsetenv("XDG_DATA_HOME");

    EXPECT_EQ(folder, temp.filePath(QStringLiteral("data/Veltrano/Veltrano")));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(modeOf(folder), 0700);
}

} // namespace
} // namespace veltrano
