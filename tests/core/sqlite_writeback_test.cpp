#include "core/sqlite.h"
#include "core/sqlite_writeback.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrano {
namespace {

// A multi-megabyte commit hands its log on to the disk while it writes it,
// and everything reads back as written, from another connection and after
// the last one closed (which checkpoints the log into the file).
TEST(SqliteWriteback, ALargeCommitIsHandedOnEarlyAndReadsBackWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("store.db"));
    QByteArray text(3 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = char('a' + (i * 7 + i / 4096) % 26);
    {
        Database db(path);
        db.exec(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
                               "CREATE TABLE rows (id INTEGER PRIMARY KEY, body TEXT NOT NULL)"));
        const long long before = sqlite_writeback::handedOn();
        for (int round = 0; round < 2; ++round) {
            Transaction transaction(db);
            db.run(QStringLiteral("INSERT OR REPLACE INTO rows (id, body) VALUES (1, ?1)"), Utf8Text{text});
            transaction.commit();
        }
#if defined(__linux__)
        EXPECT_GE(sqlite_writeback::handedOn() - before, 4) << "two commits of 3 MiB";
#endif
        Database other(path);
        auto read = other.prepare(QStringLiteral("SELECT body FROM rows WHERE id = 1"));
        ASSERT_TRUE(read.step());
        EXPECT_TRUE(read.textBytes(0) == QByteArrayView(text));
    }
    Database reopened(path);
    auto read = reopened.prepare(QStringLiteral("SELECT body FROM rows WHERE id = 1"));
    ASSERT_TRUE(read.step());
    EXPECT_TRUE(read.textBytes(0) == QByteArrayView(text));
    EXPECT_EQ(std::get<QString>(*reopened.scalar(QStringLiteral("PRAGMA integrity_check"))), QStringLiteral("ok"));
}

} // namespace
} // namespace veltrano
