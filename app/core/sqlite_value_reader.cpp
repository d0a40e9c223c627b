/*
 * Wraps SQLite's incremental I/O handle for one value: the constructor opens it on one row of the
 * main database, size() and read() query it, and the destructor closes it. Every failing SQLite
 * call throws SqliteError with the connection's extended code and message.
 */
#include "core/sqlite_value_reader.h"

#include <sqlite3.h>

namespace veltrano {
namespace {

[[noreturn]] void fail(sqlite3 *db)
{
    throw SqliteError(sqlite3_extended_errcode(db), QString::fromUtf8(sqlite3_errmsg(db)));
}

} // namespace

SqliteValueReader::SqliteValueReader(Database &db, const char *table, const char *column, std::int64_t rowid)
    : _db(db.handle())
{
    // On failure SQLite leaves no handle to close.
    if (sqlite3_blob_open(_db, "main", table, column, rowid, 0, &_blob) != SQLITE_OK)
        fail(_db);
}

SqliteValueReader::~SqliteValueReader() { sqlite3_blob_close(_blob); }

qsizetype SqliteValueReader::size() const { return sqlite3_blob_bytes(_blob); }

void SqliteValueReader::read(qsizetype offset, char *to, qsizetype bytes) const
{
    if (sqlite3_blob_read(_blob, to, int(bytes), int(offset)) != SQLITE_OK)
        fail(_db);
}

} // namespace veltrano
