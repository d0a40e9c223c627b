#pragma once
// The file underneath the offline mailbox cache (mail-cache.db) and its own
// 256-bit key. Rows are sealed snapshots (mailbox_snapshot_cipher.h) named
// as in mailbox_cache_identity.h.
//
// Schema, version 1 in "PRAGMA user_version" (a file above 1 is refused
// untouched):
//   snapshots (scope, name, revision, encrypted, updated)  one sealed list per
//       row, primary key (scope, name). `revision` counts the writes of the
//       row (a missing row is revision 0); `updated` is the time of the last
//       write in Unix milliseconds. Files from before `updated` existed gain
//       the column (default 0) at open.
//   cache_owners (scope -> owner)        which account owns a scope;
//   cache_generations (owner -> n)       grows with every write to any scope
//       of the owner; refresh tokens compare against it.
//
// Several processes open the same file. Writes take BEGIN IMMEDIATE and wait
// up to 5000 ms for another writer; reads work on the WAL snapshot. The key
// is created inside such a transaction, so of two first opens only one
// creates it and the other finds it.
//
// Nothing here serialises work within the process or tracks closing; that is
// MailboxCache's job. All methods are synchronous and never suspend inside a
// transaction.

#include "core/json.h"
#include "core/sqlite.h"
#include "data/vaults/mail_cache_vault.h"
#include "data/cache/mailbox_cache_list_sizes.h"
#include "data/cache/mailbox_cache_refresh.h"
#include "data/cache/mailbox_snapshot_cipher.h"
#include "platform/clock.h"
#include "platform/random_source.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace veltrano {

struct MailboxCacheUsage {
    std::int64_t bytes = 0; // total length of the stored (base64) texts
    std::int64_t count = 0; // number of stored snapshots

    bool operator==(const MailboxCacheUsage &) const = default;
};

class MailboxCacheStore {
public:
    static constexpr std::int64_t kSchemaVersion = 1;
    static constexpr int kBusyTimeoutMs = 5000;
    // Page size of a new file, and the connection's page cache.
    static constexpr int kPageBytes = 65536;
    static constexpr int kPageCacheKiB = 32768;
    // Stored text of all message lists of one scope; past it the least
    // recently written lists go (the folder list is not counted).
    static constexpr std::int64_t kMaxMessageListChars = 67'108'864;

    // Opens or creates the file, brings its schema to version 1 and reads the
    // key through the vault, creating it when the cache holds no snapshot.
    // Failures, each leaving no connection open and deleting nothing:
    // StateError "Newer mail cache format.", "The original offline mail key
    // is missing." (snapshots exist but no key is stored), "Invalid offline
    // mail key." (the stored text is not base64 of 32 bytes); SQLite and
    // secure-storage failures unchanged. `clock` and `random` must outlive
    // the store. Opens on one file must not overlap within a process (the
    // second's immediate transaction would stall this thread while the first
    // waits for secure storage); MailboxCache chains them.
    static QCoro::Task<std::unique_ptr<MailboxCacheStore>> open(QString path, MailCacheVault vault, Clock &clock,
                                                                RandomSource &random);

    // Unique within the process: the issuer of this store's refresh tokens.
    std::uint64_t id() const { return _id; }

    // Records that `scope` belongs to `owner` and gives the owner a
    // generation, each unless already present (two autocommit statements).
    void registerScope(const QString &scope, const QString &owner);
    // The owner's generation; 0 when it has none.
    std::int64_t generation(const QString &owner);
    // The row's revision without opening it; 0 when there is no row.
    std::int64_t revision(const QString &scope, const QString &name);

    struct Snapshot {
        json::Json list = json::Json::array();
        std::int64_t revision = 0;
    };
    // The opened row; an empty list at revision 0 when there is none. The
    // cipher's failures pass on (mailbox_snapshot_cipher.h).
    Snapshot read(const QString &scope, const QString &name);
    // read() with the list's elements handed to `visitor` as they are read
    // (none when there is no row) instead of built into one value; returns
    // the revision.
    std::int64_t readEach(const QString &scope, const QString &name, json::BulkReader::ArrayVisitor &visitor);

    // The compact JSON text of a list as consecutive pieces, written into
    // the buffers given (their allocations reused), for a list whose JSON
    // values would be costly to build first. The writer calls `ready` with
    // each piece's index, in order and on its own thread, once the piece is
    // whole: it is sealed then, while later pieces may still be written.
    using PieceReady = std::function<void(size_t)>;
    using ListWriter = std::function<void(std::vector<QByteArray> &pieces, const PieceReady &ready)>;
    struct Write {
        QString scope;
        QString name;
        std::int64_t expectedRevision = 0;
        std::variant<json::Json, ListWriter> list;
        // When given, it must come from this store, be for this scope and
        // still be current; it moves to the new generation on success.
        std::optional<MailboxCacheRefresh> refresh{};
        // When given, every other snapshot of the scope is deleted.
        std::optional<QSet<QString>> keepNames{};
    };
    // The write rules (mailbox_cache_writes.cpp). FormatError "Offline
    // snapshot too large." before the database is touched;
    // MailboxCacheChanged when the scope has no owner any more, the token is
    // foreign or stale, or the revision moved on. Any failure leaves the file
    // as it was.
    void write(const Write &write);
    // The row's revision when its text is known to be what this connection
    // last wrote into it (no other connection has committed since), without
    // reading it; nothing otherwise.
    std::optional<std::int64_t> writtenRevision(const QString &scope, const QString &name);

    // Deletes every snapshot of every scope of the owner and its scopes, and
    // advances its generation, in one transaction.
    void forgetOwner(const QString &owner);
    // Deletes every snapshot and scope and advances every generation, in one
    // transaction.
    void clearAll();
    MailboxCacheUsage usage();

    void close() { _db.close(); }

private:
    MailboxCacheStore(Database db, QByteArray key, Clock &clock, RandomSource &random);

    // Finds the row and calls `open` with its stored text's length and a
    // reader of it; returns the revision, 0 (without calling) for no row.
    using OpenStored = std::function<void(qsizetype length, const MailboxSnapshotCipher::StoredReader &read)>;
    std::int64_t readStored(const QString &scope, const QString &name, const OpenStored &open);

    // Inside the write transaction: the checks, the row and the rules after
    // it; returns the owner's new generation.
    std::int64_t writeInTransaction(const Write &write, const QByteArray &stored);
    // Inside the write transaction: the write rules after the row is stored.
    void prune(const QString &scope, const QString &writtenName);
    void keepOnly(const QString &scope, const QSet<QString> &names);
    std::int64_t advanceGeneration(const QString &owner);

    std::uint64_t _id;
    Database _db;
    MailboxSnapshotCipher _cipher;
    MailboxCacheListSizes _listSizes;
    // Reused by every write (mailbox_cache_writes.cpp).
    std::vector<QByteArray> _plaintextPieces;
    QByteArray _storedBuffer;
    Clock *_clock;
};

} // namespace veltrano
