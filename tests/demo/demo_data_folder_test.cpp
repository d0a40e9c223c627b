// The demo's data folder is emptied at each start, but only when it is the
// demo's own: a folder of anything else is never touched.

#include "demo_data_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrano::demo {
namespace {

void write(const QString &path, const QByteArray &bytes = "x")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(DemoDataFolderTest, MadeOrEmptiedWhenItIsTheDemosOwn)
{
    QTemporaryDir root;
    const QString folder = root.filePath("a/b/demo");
    EXPECT_EQ(DemoDataFolder::prepare(folder), folder);
    EXPECT_EQ(entries(folder), QStringList{DemoDataFolder::kMarker});
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    // A later run: the previous run's data goes, a linked folder's files stay.
    QDir(folder).mkpath("cache/deep");
    write(folder + "/client-data.db");
    write(folder + "/cache/deep/x");
    QDir(root.path()).mkdir("elsewhere");
    write(root.filePath("elsewhere/keep"));
    ASSERT_TRUE(QFile::link(root.filePath("elsewhere"), folder + "/link"));
    EXPECT_EQ(DemoDataFolder::prepare(folder), folder);
    EXPECT_EQ(entries(folder), QStringList{DemoDataFolder::kMarker});
    EXPECT_TRUE(QFileInfo::exists(root.filePath("elsewhere/keep")));

    // An empty folder of someone else's is taken over.
    QDir(root.path()).mkdir("empty");
    EXPECT_EQ(DemoDataFolder::prepare(root.filePath("empty")), root.filePath("empty"));
    EXPECT_EQ(entries(root.filePath("empty")), QStringList{DemoDataFolder::kMarker});
}

TEST(DemoDataFolderTest, RefusesAnythingElseAndTouchesNothing)
{
    QTemporaryDir root;
    QDir(root.path()).mkdir("foreign");
    write(root.filePath("foreign/letter.txt"));
    write(root.filePath("file"));
    QDir(root.path()).mkdir("target");
    write(root.filePath("target/") + DemoDataFolder::kMarker);
    ASSERT_TRUE(QFile::link(root.filePath("target"), root.filePath("link")));

    for (const char *name : {"foreign", "file", "link"}) {
        EXPECT_THROW(DemoDataFolder::prepare(root.filePath(name)), std::runtime_error) << name;
    }
    EXPECT_EQ(entries(root.filePath("foreign")), QStringList{"letter.txt"});
    EXPECT_TRUE(QFileInfo(root.filePath("file")).isFile());
}

} // namespace
} // namespace veltrano::demo
