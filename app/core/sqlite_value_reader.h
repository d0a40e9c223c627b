#pragma once
// One TEXT or BLOB value of a row read in parts through SQLite's incremental
// I/O (sqlite3_blob_open), for values of megabytes: SQLite copies each part
// straight from its page cache instead of first assembling the whole value
// in a buffer of its own. Read-only; valid while its Database lives.
//
// Opened while a statement of the same connection is still on the row (not
// yet reset), it reads within that statement's read transaction, so both
// see the same state of the file.

#include "core/sqlite.h"

#include <QtGlobal>

#include <cstdint>

struct sqlite3_blob;

namespace veltrano {

class SqliteValueReader {
public:
    // `table` and `column` are names of our schema, never outside text.
    SqliteValueReader(Database &db, const char *table, const char *column, std::int64_t rowid);
    ~SqliteValueReader();
    SqliteValueReader(const SqliteValueReader &) = delete;
    SqliteValueReader &operator=(const SqliteValueReader &) = delete;

    // The value's length in bytes (UTF-8 bytes for text).
    qsizetype size() const;
    // Copies `bytes` bytes from `offset` on to `to`; the range must lie
    // within size(). SqliteError when SQLite fails.
    void read(qsizetype offset, char *to, qsizetype bytes) const;

private:
    sqlite3 *_db;
    sqlite3_blob *_blob = nullptr;
};

} // namespace veltrano
