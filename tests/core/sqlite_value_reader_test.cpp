#include "core/sqlite_value_reader.h"

#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

namespace veltrano {
namespace {

// A value of several pages read in parts is the value; reading within the
// statement that found the row sees that row as the statement saw it, not
// a change another connection committed since; a missing row or a range
// past the value fails as SQLite fails.
TEST(SqliteValueReader, ReadsAValueInPartsWithinTheStatementsSnapshot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("values.db"));
    Database db(path);
    db.exec(QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE t (v TEXT)"));
    QByteArray text;
    for (int i = 0; text.size() < 20'000; ++i)
        text += QByteArray::number(i) + ' ';
    db.run(QStringLiteral("INSERT INTO t (rowid, v) VALUES (1, ?1)"), QString::fromLatin1(text));

    auto select = db.prepare(QStringLiteral("SELECT rowid FROM t"));
    ASSERT_TRUE(select.step());
    {
        Database other(path);
        other.run(QStringLiteral("UPDATE t SET v = 'changed'"));
    }
    const SqliteValueReader reader(db, "t", "v", select.integer(0));
    ASSERT_EQ(reader.size(), text.size());
    QByteArray read(text.size(), Qt::Uninitialized);
    for (qsizetype offset = 0; offset < read.size(); offset += 4096)
        reader.read(offset, read.data() + offset, std::min<qsizetype>(4096, read.size() - offset));
    EXPECT_EQ(read, text);
    char past[2];
    EXPECT_THROW(reader.read(text.size() - 1, past, 2), SqliteError);
    EXPECT_THROW(SqliteValueReader(db, "t", "v", 2), SqliteError);
}

} // namespace
} // namespace veltrano
