/*
 * Keeps a per-account map of folder ids to roles in a short insertion-ordered list. The list is
 * searched linearly by account id; `fresh` reads it, and `store` writes to it and evicts.
 */
#include "mail/graph/graph_folder_roles.h"

#include <algorithm>

namespace veltrano::graph {

std::optional<GraphFolderRoleIds> GraphFolderRoleCache::fresh(const QString &accountId, const QDateTime &now) const
{
    const auto entry = std::find_if(_entries.begin(), _entries.end(),
                                    [&](const Entry &e) { return e.accountId == accountId; });
    if (entry == _entries.end() || entry->ids.isEmpty())
        return std::nullopt;
    const qint64 ageMs = entry->at.msecsTo(now);
    // A negative age means the entry was stored after `now`. An entry stored at 10:00:00 and read
    // at 10:15:00 is 900,000 ms old and no longer fresh.
    if (ageMs < 0 || ageMs >= std::chrono::milliseconds(maxAge).count())
        return std::nullopt;
    return entry->ids;
}

void GraphFolderRoleCache::store(const QString &accountId, GraphFolderRoleIds ids, const QDateTime &at)
{
    // Eviction happens before the account is looked up. With 32 entries held and the stored
    // account first in the list, its own entry is dropped and then appended again at the end.
    if (_entries.size() >= maxAccounts)
        _entries.removeFirst();
    const auto entry = std::find_if(_entries.begin(), _entries.end(),
                                    [&](const Entry &e) { return e.accountId == accountId; });
    if (entry != _entries.end()) {
        entry->at = at;
        entry->ids = std::move(ids);
    } else {
        _entries.append(Entry{accountId, at, std::move(ids)});
    }
}

} // namespace veltrano::graph
