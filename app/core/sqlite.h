#pragma once
// Small RAII layer over the SQLite C API. One Database owns one connection;
// a Statement is valid only while its Database lives; a Transaction rolls
// back on scope exit unless committed. Never co_await inside a transaction:
// another flow could then write through the same connection.

#include "core/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace veltrano {

class SqliteError : public Failure {
public:
    SqliteError(int extendedCode, QString message);
    int extendedCode() const noexcept { return _code; }
    int primaryCode() const noexcept { return _code & 0xff; }
    bool isBusy() const noexcept { return primaryCode() == 5 || primaryCode() == 6; }

private:
    int _code;
};

using SqlValue = std::variant<std::monostate, std::int64_t, double, QString, QByteArray>;

// Text that is already UTF-8, bound as TEXT without a copy or conversion: the
// bytes must stay alive and unchanged until the statement is finalised or
// bound again (large stored texts go in this way).
struct Utf8Text {
    QByteArrayView bytes;
};

class Statement {
public:
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();

    // Parameters are numbered from 1, as in SQLite.
    Statement &bind(int index, const QString &text);
    Statement &bind(int index, const char *text) { return bind(index, QString::fromUtf8(text)); }
    Statement &bind(int index, const QByteArray &blob);
    Statement &bind(int index, Utf8Text text);
    Statement &bind(int index, std::int64_t value);
    Statement &bind(int index, int value) { return bind(index, std::int64_t(value)); }
    Statement &bind(int index, double value);
    Statement &bind(int index, std::nullptr_t);
    Statement &bind(int index, const std::optional<QString> &text);
    Statement &bind(int index, const SqlValue &value);

    // Binds the arguments to parameters 1..N.
    template <typename... Args> Statement &bindAll(const Args &...args)
    {
        int i = 0;
        (bind(++i, args), ...);
        return *this;
    }

    // Advances; true while a row is available.
    bool step();
    // Steps to completion, expecting no rows to matter.
    void run();
    void reset();

    int columnCount() const;
    bool isNull(int column) const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int columnType(int column) const;
    QString columnName(int column) const;
    // Strict readers: a value of another storage class fails with TypeError.
    QString text(int column) const;
    std::optional<QString> optionalText(int column) const;
    // The text's UTF-8 bytes as SQLite holds them, without a copy: valid
    // until the next step(), reset() or read of the same column.
    QByteArrayView textBytes(int column) const;
    std::int64_t integer(int column) const;
    std::optional<std::int64_t> optionalInteger(int column) const;
    double real(int column) const;
    QByteArray blob(int column) const;
    SqlValue value(int column) const;

private:
    friend class Database;
    Statement(sqlite3 *db, sqlite3_stmt *stmt) : _db(db), _stmt(stmt) {}
    void check(int rc) const;
    sqlite3 *_db = nullptr;
    sqlite3_stmt *_stmt = nullptr;
};

class Database {
public:
    // ReadOnlySnapshot reads the main file alone, as an immutable file
    // (SQLite's "immutable=1"): it takes no locks and never creates a -wal
    // or -shm file beside it, so looking at a database changes nothing. It
    // does not see changes still in a write-ahead log; use it only on a file
    // that has none.
    enum class Mode { ReadWriteCreate, ReadWrite, ReadOnly, ReadOnlySnapshot };

    // Opens (or creates) the file; ":memory:" opens a private in-memory database.
    explicit Database(const QString &path, Mode mode = Mode::ReadWriteCreate);
    Database(Database &&other) noexcept;
    Database &operator=(Database &&other) noexcept;
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;
    ~Database();

    bool isOpen() const noexcept { return _db != nullptr; }
    void close();
    const QString &path() const noexcept { return _path; }

    // Runs one or more statements without results.
    void exec(const QString &sql);
    Statement prepare(const QString &sql);
    // Runs a single statement with bound arguments, ignoring rows.
    template <typename... Args> void run(const QString &sql, const Args &...args)
    {
        auto s = prepare(sql);
        s.bindAll(args...);
        s.run();
    }
    // First column of the first row, or nullopt when there is no row.
    template <typename... Args> std::optional<SqlValue> scalar(const QString &sql, const Args &...args)
    {
        auto s = prepare(sql);
        s.bindAll(args...);
        if (!s.step())
            return std::nullopt;
        return s.value(0);
    }

    std::int64_t userVersion();
    void setUserVersion(std::int64_t version);
    bool inTransaction() const;
    std::int64_t changes() const;
    std::int64_t lastInsertRowId() const;
    void setBusyTimeout(int milliseconds);
    bool tableExists(const QString &table);
    QStringList columnNames(const QString &table);

    sqlite3 *handle() const noexcept { return _db; }

private:
    void check(int rc);
    sqlite3 *_db = nullptr;
    QString _path;
};

// An identifier in double quotes with embedded quotes doubled, so a table or
// column name can never change the statement it is spliced into.
QString quoteIdentifier(const QString &name);

// BEGIN <mode> ... COMMIT; ROLLBACK when it leaves scope uncommitted.
class Transaction {
public:
    enum class Kind { Deferred, Immediate, Exclusive };
    explicit Transaction(Database &db, Kind kind = Kind::Immediate);
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    ~Transaction();
    void commit();
    void rollback();

private:
    Database &_db;
    bool _open = true;
};

} // namespace veltrano
