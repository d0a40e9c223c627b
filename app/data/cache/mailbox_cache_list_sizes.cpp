#include "data/cache/mailbox_cache_list_sizes.h"

#include "data/cache/mailbox_cache_identity.h"

#include <algorithm>

namespace veltrano {

void MailboxCacheListSizes::checkDataVersion(Database &db)
{
    // data_version is read on this connection; its own commits do not change it, only commits from
    // other connections.
    auto version = db.prepare(QStringLiteral("PRAGMA data_version"));
    version.step();
    if (const std::int64_t now = version.integer(0); now != _dataVersion) {
        _scopes.clear();
        _dataVersion = now;
    }
}

std::vector<MailboxCacheListSizes::List> &MailboxCacheListSizes::lists(Database &db, const QString &scope)
{
    // The version check runs before the lookup, so a commit elsewhere forces this scope to be read
    // again from the file.
    checkDataVersion(db);
    auto found = _scopes.find(scope);
    if (found == _scopes.end()) {
        auto stored = db.prepare(QStringLiteral("SELECT rowid, name, updated, length(encrypted), revision "
                                                "FROM snapshots WHERE scope = ?1 AND name <> ?2"));
        stored.bindAll(scope, mail_cache::folderListName());
        std::vector<List> lists;
        while (stored.step())
            lists.push_back({stored.integer(0), stored.text(1), stored.integer(2), stored.integer(3), stored.integer(4)});
        found = _scopes.insert(scope, std::move(lists));
    }
    return *found;
}

void MailboxCacheListSizes::put(const QString &scope, List list)
{
    const auto found = _scopes.find(scope);
    // A scope that was never loaded is left alone, so its next lists() call reads it from the
    // file; the folder list is skipped, matching the query that excludes it.
    if (found == _scopes.end() || list.name == mail_cache::folderListName())
        return;
    const auto same = std::find_if(found->begin(), found->end(), [&](const List &l) { return l.name == list.name; });
    if (same != found->end())
        *same = std::move(list);
    else
        found->push_back(std::move(list));
}

const MailboxCacheListSizes::List *MailboxCacheListSizes::written(Database &db, const QString &scope,
                                                                  const QString &name)
{
    checkDataVersion(db);
    const auto found = _scopes.constFind(scope);
    if (found == _scopes.cend())
        return nullptr;
    const auto same = std::find_if(found->begin(), found->end(), [&](const List &l) { return l.name == name; });
    // Rows loaded from the file have writtenHere false, so only lists put by this connection since
    // the last reset are returned.
    return same != found->end() && same->writtenHere ? &*same : nullptr;
}

void MailboxCacheListSizes::forget()
{
    _scopes.clear();
    _dataVersion = -1;
}

} // namespace veltrano
