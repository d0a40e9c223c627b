/*
 * Tests opening the cache file. The first open stores a 32-byte key and creates the version-1
 * schema in WAL mode, and later opens reuse that key. Refused opens leave the file, key,
 * descriptors and locks as they were. The cases are a missing or bad key, a newer format and
 * failing secure storage. An older file is migrated in place, and concurrent opens in one process
 * run one after another. openDescriptors and writable check that a failed open held nothing back.
 */
#include "mailbox_cache_fixture.h"

#include <QDir>
#include <QFileInfo>

namespace veltrano::test {
namespace {

using MailboxCacheOpen = MailboxCacheFixture;

// Connections this process holds on the file (Linux: open descriptors).
int openDescriptors(const QString &path)
{
    // Canonical path, so a path through a symbolic link still matches the descriptors' resolved
    // targets.
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // Entries of /proc/self/fd are symbolic links that may point at sockets or pipes, which
    // QDir::System lets the listing include.
    for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        count += fd.symLinkTarget() == target;
    return count;
}

// True when no other connection holds a write transaction on the file.
bool writable(const QString &path)
{
    Database db(path);
    try {
        // An exclusive transaction succeeds only while no other connection writes.
        Transaction transaction(db, Transaction::Kind::Exclusive);
        transaction.commit();
        return true;
    } catch (const SqliteError &error) {
        // Only a busy error counts as held; any other error reports the file as writable.
        return !error.isBusy();
    }
}

TEST_F(MailboxCacheOpen, AFirstOpenCreatesTheKeyAndLaterOpensUseIt)
{
    open();
    const QString key = keySlot();
    EXPECT_EQ(encoding::base64Decode(QStringView(key)).size(), 32);
    {
        Database db = inspect();
        EXPECT_EQ(db.userVersion(), 1);
        EXPECT_EQ(db.columnNames("snapshots"), QStringList({"scope", "name", "revision", "encrypted", "updated"}));
        EXPECT_TRUE(db.tableExists("cache_owners"));
        EXPECT_TRUE(db.tableExists("cache_generations"));
        // journal_mode answers in text, hence the QString.
        EXPECT_EQ(std::get<QString>(*db.scalar("PRAGMA journal_mode")), "wal");
    }
    const QList<MailFolder> folders = {MailFolder("INBOX", "Inbox", "inbox", true, 3)};
    runTask(cache->saveFolders(imapAccount(), folders));
    runTask(cache->close());

    open();
    EXPECT_EQ(keySlot(), key) << "the key is never rotated";
    EXPECT_EQ(runTask(cache->folders(imapAccount())), folders);
}

// Every refused open keeps the file and the stored key as they were and
// leaves neither a connection nor a transaction behind.
TEST_F(MailboxCacheOpen, RefusedOpensChangeNothing)
{
    struct Case {
        const char *name;
        std::function<void(MailboxCacheRig &)> arrange;
        CaughtFailure expected;
    } const cases[] = {
        {"key missing while snapshots exist", [](MailboxCacheRig &f) { f.secure.rawSlots().clear(); },
         stateFailure("The original offline mail key is missing.")},
        {"16-byte key", [](MailboxCacheRig &f) { f.keySlot() = encoding::base64Encode(QByteArray(16, 'k')); },
         stateFailure("Invalid offline mail key.")},
        {"key text that is not base64", [](MailboxCacheRig &f) { f.keySlot() = "not a key"; },
         stateFailure("Invalid offline mail key.")},
        {"newer file format", [](MailboxCacheRig &f) { f.inspect().setUserVersion(2); },
         stateFailure("Newer mail cache format.")},
        {"secure storage fails",
         [](MailboxCacheRig &f) {
             f.secure.setFault([](auto, const QString &) { throw Failure("Secure storage is locked."); });
         },
         {FailureKind::Other, "Secure storage is locked."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file per case, holding one saved list.
        MailboxCacheRig f;
        f.open();
        runTask(f.cache->saveHeaders(imapAccount(), "INBOX", {header(1)}));
        runTask(f.cache->close());
        // The cache is closed and dropped, so none of its connections count toward the descriptor
        // check.
        f.cache.reset();
        c.arrange(f);
        // Storage and file as they were before the refused open, for comparison after it.
        const QMap<QString, QString> slots = f.secure.rawSlots();
        const QByteArray bytes = f.fileBytes();

        EXPECT_EQ(catchFailure([&] { f.openCache(); }), c.expected);
        // The injected fault is removed so the checks that follow see working storage.
        f.secure.setFault(nullptr);
        EXPECT_EQ(f.secure.rawSlots(), slots) << "no key was stored or replaced";
        EXPECT_EQ(f.fileBytes(), bytes);
        // The failed open closed every connection it made.
        EXPECT_EQ(openDescriptors(f.path()), 0);
        EXPECT_TRUE(writable(f.path()));
        EXPECT_EQ(std::get<std::int64_t>(*f.inspect().scalar("SELECT count(*) FROM snapshots")), 1);
    }
}

TEST_F(MailboxCacheOpen, AnOlderFileGainsTheUpdatedColumnAndKeepsItsRows)
{
    open();
    const QList<MailItem> page = {loaded(header(2), "two"), header(1)};
    runTask(cache->saveHeaders(imapAccount(), "INBOX", page));
    runTask(cache->close());
    {
        Database db = inspect();
        // Makes the file look like version 0: no updated column.
        db.exec("ALTER TABLE snapshots DROP COLUMN updated");
        db.setUserVersion(0);
    }

    open();
    Database db = inspect();
    EXPECT_EQ(db.userVersion(), 1);
    EXPECT_TRUE(db.columnNames("snapshots").contains("updated"));
    // Rows that predate the column get 0.
    EXPECT_EQ(std::get<std::int64_t>(*db.scalar("SELECT updated FROM snapshots")), 0);
    EXPECT_EQ(runTask(cache->messages(imapAccount(), "INBOX")), page);
}

// Opens in one process wait for each other: without that, the second one's
// immediate transaction would block this thread while the first waits for
// secure storage, and fail as busy. A failed open does not hold up the rest.
TEST_F(MailboxCacheOpen, ConcurrentOpensRunOneAfterAnotherAndShareOneKey)
{
    QTemporaryDir other;
    const QString newer = other.filePath("newer.db");
    // Version 2 makes the open of this other file fail as newer.
    Database(newer).setUserVersion(2);

    // All three opens start before any is run. The refused one is awaited first, to show its
    // failure does not hold up the two that follow.
    auto refused = MailboxCache::open(newer, vault(), clock);
    auto first = startOpen();
    auto second = startOpen();
    EXPECT_EQ(catchFailure([&] { runTask(std::move(refused)); }), stateFailure("Newer mail cache format."));
    std::unique_ptr<MailboxCache> a = runTask(std::move(first), std::chrono::seconds(3));
    std::unique_ptr<MailboxCache> b = runTask(std::move(second), std::chrono::seconds(3));
    // One key slot: the second open waited and used the key the first stored, instead of making
    // its own.
    EXPECT_EQ(secure.rawSlots().size(), 1);

    runTask(a->saveHeaders(imapAccount(), "INBOX", {header(1)}));
    EXPECT_EQ(runTask(b->messages(imapAccount(), "INBOX")), QList<MailItem>{header(1)});
}

} // namespace
} // namespace veltrano::test
