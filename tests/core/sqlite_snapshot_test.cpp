/*
 * A WAL-mode database is created with user version 6 and closed, then reopened in ReadOnlySnapshot
 * mode. The snapshot must read the version and the schema, reject writes, and leave no extra files
 * beside the database. Folder names include characters that carry meaning in file URIs. A text
 * file opened as a snapshot must fail with a SqliteError.
 */
#include "core/sqlite.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrano {
namespace {

// A read-only snapshot looks at a file without leaving anything beside it,
// whatever characters its folder's name holds.
TEST(DatabaseSnapshot, ReadsAFileWithoutCreatingLogFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char *folderName : {"plain", "odd ?#% name", "50%3F"}) {
        SCOPED_TRACE(folderName);
        const QString folder = dir.filePath(QString::fromUtf8(folderName));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = QDir(folder).filePath(QStringLiteral("store.db"));
        {
            Database db(path);
            db.exec(QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE local_encryption (id INTEGER)"));
            db.setUserVersion(6);
        }
        // Closing the last connection removed the WAL and shared-memory files, so any extra file
        // later must come from the snapshot.
        ASSERT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("store.db")});

        Database snapshot(path, Database::Mode::ReadOnlySnapshot);
        EXPECT_EQ(snapshot.userVersion(), 6);
        EXPECT_TRUE(snapshot.tableExists(QStringLiteral("local_encryption")));
        EXPECT_THROW(snapshot.exec(QStringLiteral("CREATE TABLE t (x)")), SqliteError);
        // The snapshot is closed before listing, so files it created while open would not hide
        // behind its closing.
        snapshot.close();
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("store.db")});
    }

    const QString text = dir.filePath(QStringLiteral("note.db"));
    QFile note(text);
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("This is a note, not a database.\n");
    note.close();
    try {
        Database(text, Database::Mode::ReadOnlySnapshot).userVersion();
        ADD_FAILURE() << "a text file opened as a database";
    } catch (const SqliteError &error) {
        // 26 is SQLite's primary result code for a file that is not a database.
        EXPECT_EQ(error.primaryCode(), 26);
    }
}

} // namespace
} // namespace veltrano
