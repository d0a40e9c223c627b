#pragma once
// The stored length of every message list of a scope, as the pruning of a
// write needs them, without reading the lists: SQLite can only count the
// characters of a text, and reach the `updated` column behind it, by reading
// every page of the text, which for a full scope is many megabytes per write.
//
// The lengths are read from the file once per scope and then kept up to date
// by the writes of this connection. They stay valid while no other
// connection has committed: SQLite's "PRAGMA data_version" changes exactly
// then, and a change drops everything kept. A write that fails after
// changing them must call forget(), since its transaction rolls back.
//
// A list this connection wrote is marked so: while the marks stay, its row
// holds what this connection sealed, and needs no reading to be known.

#include "core/sqlite.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

namespace veltrano {

class MailboxCacheListSizes {
public:
    struct List {
        std::int64_t rowid = 0;
        QString name;
        std::int64_t updated = 0; // Unix milliseconds of the last write
        std::int64_t chars = 0;   // length of the stored text
        std::int64_t revision = 0;
        bool writtenHere = false;
    };

    // Inside a transaction of `db`: the message lists of `scope` (every
    // snapshot but the folder list), in no particular order.
    std::vector<List> &lists(Database &db, const QString &scope);
    // The row (scope, list.name) now holds `list`.
    void put(const QString &scope, List list);
    // The list (scope, name) as this connection wrote it, when no other
    // connection has committed since; nothing is read from the file.
    const List *written(Database &db, const QString &scope, const QString &name);
    void forget();

private:
    void checkDataVersion(Database &db);

    std::int64_t _dataVersion = -1;
    QHash<QString, std::vector<List>> _scopes;
};

} // namespace veltrano
