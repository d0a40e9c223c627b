/*
 * Wraps the SQLite C API in three owning types: Database holds a connection opened through the
 * writeback VFS with extended result codes on, Statement holds a prepared statement with binders
 * and type-checked column readers, and Transaction issues BEGIN and rolls back in its destructor
 * unless commit() ran. Statements come from Database::prepare and keep the raw connection handle
 * for their error messages. Failures are thrown: SQLite errors as SqliteError with the extended
 * code, wrong column types as TypeError, use of a closed Database as StateError.
 */
#include "core/sqlite.h"

#include "core/sqlite_writeback.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <sqlite3.h>

#include <limits>
#include <utility>

namespace veltrano {

SqliteError::SqliteError(int extendedCode, QString message)
    : Failure(std::move(message)), _code(extendedCode)
{
}

namespace {

// Prefers the connection's message and extended code, but when that code's low byte (its primary
// code) differs from `rc`, the recorded code belongs to another error and `rc` is thrown instead.
// For example rc 5 (SQLITE_BUSY) with 517 recorded keeps 517, since 517 & 0xff is 5.
[[noreturn]] void throwFor(sqlite3 *db, int rc)
{
    QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    int code = db ? sqlite3_extended_errcode(db) : rc;
    if ((code & 0xff) != (rc & 0xff))
        code = rc;
    throw SqliteError(code, message);
}

// Names a storage class for TypeError messages; anything else, SQLITE_NULL included, reads as
// "null".
const char *storageName(int type)
{
    switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
    }
}

} // namespace

// ---- Statement ----

Statement::Statement(Statement &&other) noexcept
    : _db(std::exchange(other._db, nullptr)), _stmt(std::exchange(other._stmt, nullptr))
{
}

// Finalises the statement this object held before taking over the other's; the moved-from object
// keeps null handles, so its destructor does nothing.
Statement &Statement::operator=(Statement &&other) noexcept
{
    if (this != &other) {
        if (_stmt)
            sqlite3_finalize(_stmt);
        _db = std::exchange(other._db, nullptr);
        _stmt = std::exchange(other._stmt, nullptr);
    }
    return *this;
}

Statement::~Statement()
{
    if (_stmt)
        sqlite3_finalize(_stmt);
}

void Statement::check(int rc) const
{
    if (rc != SQLITE_OK)
        throwFor(_db, rc);
}

Statement &Statement::bind(int index, const QString &text)
{
    // The 64-bit form: an int length would wrap past 2 GiB and bind a
    // truncated text (SQLite refuses what passes its own length limit).
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is required because `utf8` is destroyed
    // when this method returns.
    check(sqlite3_bind_text64(_stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
    return *this;
}

Statement &Statement::bind(int index, const QByteArray &blob)
{
    check(sqlite3_bind_blob64(_stmt, index, blob.constData(), sqlite3_uint64(blob.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bind(int index, Utf8Text text)
{
    // SQLITE_STATIC makes SQLite read the bytes in place, so the caller must keep them alive until
    // the statement is reset, rebound or finalised.
    check(sqlite3_bind_text64(_stmt, index, text.bytes.data(), sqlite3_uint64(text.bytes.size()), SQLITE_STATIC,
                              SQLITE_UTF8));
    return *this;
}

Statement &Statement::bind(int index, std::int64_t value)
{
    check(sqlite3_bind_int64(_stmt, index, value));
    return *this;
}

Statement &Statement::bind(int index, double value)
{
    check(sqlite3_bind_double(_stmt, index, value));
    return *this;
}

Statement &Statement::bind(int index, std::nullptr_t)
{
    check(sqlite3_bind_null(_stmt, index));
    return *this;
}

Statement &Statement::bind(int index, const std::optional<QString> &text)
{
    return text ? bind(index, *text) : bind(index, nullptr);
}

Statement &Statement::bind(int index, const SqlValue &value)
{
    // An empty variant binds NULL; every other alternative goes to the overload for its own type.
    std::visit(
        [&](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                bind(index, nullptr);
            else
                bind(index, v);
        },
        value);
    return *this;
}

// True while a row is ready and false once the statement has finished; any other code throws,
// after resetting the statement so it can be stepped again from the start.
bool Statement::step()
{
    const int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // sqlite3_step's own code is the extended one since 3.7.15 (v2 prepare).
    const int code = sqlite3_extended_errcode(_db);
    QString message = QString::fromUtf8(sqlite3_errmsg(_db));
    sqlite3_reset(_stmt);
    throw SqliteError(code, message);
}

// Steps until done and discards any rows, for statements run only for their effect.
void Statement::run()
{
    while (step()) {
    }
}

// Rewinds the statement and sets every parameter back to NULL, so a value bound for the previous
// run cannot carry into the next.
void Statement::reset()
{
    sqlite3_reset(_stmt);
    sqlite3_clear_bindings(_stmt);
}

int Statement::columnCount() const { return sqlite3_column_count(_stmt); }
bool Statement::isNull(int column) const { return columnType(column) == SQLITE_NULL; }
int Statement::columnType(int column) const { return sqlite3_column_type(_stmt, column); }
QString Statement::columnName(int column) const { return QString::fromUtf8(sqlite3_column_name(_stmt, column)); }

namespace {
[[noreturn]] void wrongType(const Statement &s, int column, const char *expected)
{
    throw TypeError(QStringLiteral("Column %1 holds %2 where %3 was expected.")
                        .arg(s.columnName(column), QString::fromLatin1(storageName(s.columnType(column))),
                             QString::fromLatin1(expected)));
}
} // namespace

// The readers check the storage class first and throw TypeError instead of letting SQLite convert;
// text() needs TEXT exactly, so an integer column is refused rather than turned into digits.
QString Statement::text(int column) const
{
    if (columnType(column) != SQLITE_TEXT)
        wrongType(*this, column, "text");
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(_stmt, column));
    return QString::fromUtf8(p, sqlite3_column_bytes(_stmt, column));
}

// The view points into SQLite's own buffer, valid only until the next step, reset or finalisation
// of this statement or another conversion of this column.
QByteArrayView Statement::textBytes(int column) const
{
    if (columnType(column) != SQLITE_TEXT)
        wrongType(*this, column, "text");
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(_stmt, column));
    return QByteArrayView(p, sqlite3_column_bytes(_stmt, column));
}

// NULL becomes nullopt; any storage class other than TEXT still throws.
std::optional<QString> Statement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::int64_t Statement::integer(int column) const
{
    if (columnType(column) != SQLITE_INTEGER)
        wrongType(*this, column, "integer");
    return sqlite3_column_int64(_stmt, column);
}

std::optional<std::int64_t> Statement::optionalInteger(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return integer(column);
}

// INTEGER is accepted too and converted, so a stored 3 reads as 3.0.
double Statement::real(int column) const
{
    const int t = columnType(column);
    if (t != SQLITE_FLOAT && t != SQLITE_INTEGER)
        wrongType(*this, column, "real");
    return sqlite3_column_double(_stmt, column);
}

// TEXT is accepted as its UTF-8 bytes; for a zero-length value SQLite gives a null pointer and the
// result is an empty QByteArray.
QByteArray Statement::blob(int column) const
{
    const int t = columnType(column);
    if (t != SQLITE_BLOB && t != SQLITE_TEXT)
        wrongType(*this, column, "blob");
    const void *p = sqlite3_column_blob(_stmt, column);
    return QByteArray(static_cast<const char *>(p), sqlite3_column_bytes(_stmt, column));
}

SqlValue Statement::value(int column) const
{
    // Picks the reader that matches the storage class, so this never throws TypeError; NULL
    // becomes std::monostate.
    switch (columnType(column)) {
    case SQLITE_INTEGER: return integer(column);
    case SQLITE_FLOAT: return real(column);
    case SQLITE_TEXT: return text(column);
    case SQLITE_BLOB: return blob(column);
    default: return std::monostate{};
    }
}

// ---- Database ----

Database::Database(const QString &path, Mode mode) : _path(path)
{
    // With NOMUTEX the connection does no locking of its own, so one Database must be used by one
    // thread at a time.
    int flags = SQLITE_OPEN_NOMUTEX;
    QByteArray name = path.toUtf8();
    switch (mode) {
    case Mode::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case Mode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case Mode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    case Mode::ReadOnlySnapshot:
    {
        // A URI (RFC 3986 with SQLite's rules): every byte outside the
        // unreserved set but "/" is percent-encoded, so "?", "#" and "%" in
        // a folder name stay part of the path. A drive path gets a leading
        // "/", which SQLite drops again on Windows.
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        const QString absolute = QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath());
        const QByteArray slash = absolute.startsWith(QLatin1Char('/')) ? QByteArray() : QByteArray("/");
        // For example /home/a b/x.db becomes file:/home/a%20b/x.db?immutable=1; immutable tells
        // SQLite the file cannot change, so it takes no locks and looks for no changes.
        name = "file:" + slash + QUrl::toPercentEncoding(absolute, "/") + "?immutable=1";
        break;
    }
    }
    // Every store writes its log through the early-writeback VFS where the
    // platform has one (sqlite_writeback.h); the files are SQLite's own.
    const int rc = sqlite3_open_v2(name.constData(), &_db, flags, sqlite_writeback::vfsName());
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a connection even when it fails; its code and message are
        // read first, then it is closed so a failed constructor leaves nothing open.
        const int code = _db ? sqlite3_extended_errcode(_db) : rc;
        QString message = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(_db);
        _db = nullptr;
        throw SqliteError(code, message);
    }
    // From here on the connection reports extended codes, which is what step() and SqliteError
    // rely on.
    sqlite3_extended_result_codes(_db, 1);
}

Database::Database(Database &&other) noexcept
    : _db(std::exchange(other._db, nullptr)), _path(std::move(other._path))
{
}

Database &Database::operator=(Database &&other) noexcept
{
    if (this != &other) {
        // Closes the connection this object held before taking the other's.
        close();
        _db = std::exchange(other._db, nullptr);
        _path = std::move(other._path);
    }
    return *this;
}

Database::~Database() { close(); }

void Database::close()
{
    if (_db) {
        // v2 defers the close until outstanding statements are finalised,
        // so a forgotten Statement cannot keep a lock forever.
        sqlite3_close_v2(_db);
        _db = nullptr;
    }
}

void Database::check(int rc)
{
    if (rc != SQLITE_OK)
        throwFor(_db, rc);
}

void Database::exec(const QString &sql)
{
    if (!_db)
        throw StateError(QStringLiteral("The database is closed."));
    char *error = nullptr;
    // sqlite3_exec runs each statement in `sql` in order and stops at the first failure; its error
    // text is copied before sqlite3_free releases it.
    const int rc = sqlite3_exec(_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(error);
        throw SqliteError(sqlite3_extended_errcode(_db), message);
    }
}

Statement Database::prepare(const QString &sql)
{
    if (!_db)
        throw StateError(QStringLiteral("The database is closed."));
    sqlite3_stmt *stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    // sqlite3_prepare_v2 takes an int length; a longer text is refused
    // rather than cut.
    if (utf8.size() > std::numeric_limits<int>::max())
        throw ArgumentError(QStringLiteral("An SQL statement is too long."));
    check(sqlite3_prepare_v2(_db, utf8.constData(), int(utf8.size()), &stmt, nullptr));
    return Statement(_db, stmt);
}

std::int64_t Database::userVersion()
{
    auto s = prepare(QStringLiteral("PRAGMA user_version"));
    s.step();
    return s.integer(0);
}

void Database::setUserVersion(std::int64_t version)
{
    exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

// sqlite3_get_autocommit is nonzero outside a transaction; a closed Database also counts as not in
// one.
bool Database::inTransaction() const { return _db && !sqlite3_get_autocommit(_db); }
std::int64_t Database::changes() const { return sqlite3_changes64(_db); }
std::int64_t Database::lastInsertRowId() const { return sqlite3_last_insert_rowid(_db); }

void Database::setBusyTimeout(int milliseconds) { check(sqlite3_busy_timeout(_db, milliseconds)); }

bool Database::tableExists(const QString &table)
{
    // The name is bound, not spliced into the SQL, and any row means the table exists; views or
    // indexes of that name do not count.
    return scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"), table)
        .has_value();
}

QStringList Database::columnNames(const QString &table)
{
    auto s = prepare(QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdentifier(table)));
    QStringList names;
    while (s.step())
        names << s.text(1);
    return names;
}

// Doubles each double quote and wraps the whole name in them, so a"b becomes "a""b" and any text
// stays one identifier.
QString quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// ---- Transaction ----

Transaction::Transaction(Database &db, Kind kind) : _db(db)
{
    // Deferred takes locks only at the first read or write; Immediate takes the write lock at
    // BEGIN, so a busy database fails here instead of later.
    switch (kind) {
    case Kind::Deferred: _db.exec(QStringLiteral("BEGIN")); break;
    case Kind::Immediate: _db.exec(QStringLiteral("BEGIN IMMEDIATE")); break;
    case Kind::Exclusive: _db.exec(QStringLiteral("BEGIN EXCLUSIVE")); break;
    }
}

Transaction::~Transaction()
{
    // An uncommitted Transaction rolls back; errors are swallowed because the destructor may run
    // while another exception unwinds.
    if (_open) {
        try {
            rollback();
        } catch (...) {
        }
    }
}

void Transaction::commit()
{
    // _open stays true when COMMIT throws, so the destructor then rolls back.
    _db.exec(QStringLiteral("COMMIT"));
    _open = false;
}

void Transaction::rollback()
{
    // _open is cleared first so a failed ROLLBACK is not tried again by the destructor; the check
    // skips ROLLBACK when SQLite has already ended the transaction on its own, as some errors make
    // it do.
    _open = false;
    if (_db.inTransaction())
        _db.exec(QStringLiteral("ROLLBACK"));
}

} // namespace veltrano
