#pragma once
// The next-page links of Graph message lists, remembered per account and
// folder between the newest page (which restarts a folder's paging) and the
// older pages (which follow it). Held by the gateway for its life;
// closeBrowsing() leaves it alone.

#include <QHash>
#include <QString>
#include <QUrl>

#include <optional>

namespace veltrano::gateway {

// The account id and the Graph folder id joined by U+0000.
inline QString graphPageKey(const QString &accountId, const QString &folderId)
{
    return accountId + QChar(u'\0') + folderId;
}

class GraphPageLinks {
public:
    // The link Graph gave with the folder's last page, or none for "no
    // further page".
    void remember(const QString &key, std::optional<QUrl> next) { _links.insert(key, std::move(next)); }
    // The link to follow; none when the folder has no further page or was
    // never listed.
    std::optional<QUrl> next(const QString &key) const { return _links.value(key); }

private:
    QHash<QString, std::optional<QUrl>> _links;
};

} // namespace veltrano::gateway
