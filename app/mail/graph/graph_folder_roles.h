#pragma once
// Folder roles of a Graph mailbox: the well-known folder aliases that give
// them, and the per-account memory of which folder id has which role.
//
// The memory is the reader's only state. It lives in memory for the life of
// the gateway, holds at most 32 accounts (the earliest stored is dropped
// first) and hands out an account's roles only while they are fresh: looked
// up less than 900 s ago and not empty (an account whose every lookup was
// answered 404 is looked up again next time).

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <chrono>
#include <optional>

namespace veltrano::graph {

struct GraphFolderRoleAlias {
    const char *alias;
    const char *role;
};

// In lookup order; a later alias that names an id already seen replaces its
// role.
inline constexpr std::array<GraphFolderRoleAlias, 8> graphFolderRoles{{
    {"inbox", "inbox"},
    {"drafts", "drafts"},
    {"sentitems", "sent"},
    {"deleteditems", "trash"},
    {"junkemail", "junk"},
    {"archive", "archive"},
    {"outbox", "system"},
    {"conversationhistory", "system"},
}};

// Graph folder id -> role.
using GraphFolderRoleIds = QHash<QString, QString>;

class GraphFolderRoleCache {
public:
    static constexpr qsizetype maxAccounts = 32;
    static constexpr std::chrono::seconds maxAge{900};

    // The account's roles when an entry exists, is not empty and was stored
    // less than 900 s before `now`. An entry stored after `now` (the wall
    // clock went back) is not fresh: it could otherwise outlive its age by
    // however far the clock jumped.
    std::optional<GraphFolderRoleIds> fresh(const QString &accountId, const QDateTime &now) const;

    // Drops the earliest stored entry when 32 or more are held, then stores
    // the account's roles as looked up at `at` (in place when it has an
    // entry still).
    void store(const QString &accountId, GraphFolderRoleIds ids, const QDateTime &at);

    qsizetype size() const { return _entries.size(); }

private:
    struct Entry {
        QString accountId;
        QDateTime at;
        GraphFolderRoleIds ids;
    };

    QList<Entry> _entries; // in the order first stored
};

} // namespace veltrano::graph
