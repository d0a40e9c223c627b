/*
 * Picks, from the loaded messages, those in the same thread as one message: same folder, same
 * validity and the same first reference. Copies sharing folder and identity collapse into one
 * entry, the message itself is always kept, and the result is ordered by date.
 */
#include "domain/loaded_conversation.h"

#include <QHash>

#include <algorithm>
#include <utility>
#include <vector>

namespace veltrano {

QList<MailItem> loadedConversation(const QList<MailItem> &loaded, const MailItem &message)
{
    const QStringList &references = message.replyContext().references();
    // With no references there is no root to match, so the message stands alone.
    if (references.isEmpty())
        return {message};
    const QString &root = references.first();

    // Insertion-ordered map keyed by (folder, identity): a later entry
    // replaces the value but keeps the earlier position, so the message
    // itself replaces a loaded copy of itself.
    std::vector<MailItem> kept;
    QHash<std::pair<QString, QString>, qsizetype> position;
    auto consider = [&](const MailItem &item) {
        const QStringList &own = item.replyContext().references();
        if (item.folder() != message.folder() || item.validity() != message.validity() || own.isEmpty()
            || own.first() != root)
            return;
        const auto key = std::make_pair(item.folder(), item.identityKey());
        const auto found = position.constFind(key);
        if (found != position.cend()) {
            kept[*found] = item;
        } else {
            position.insert(key, qsizetype(kept.size()));
            kept.push_back(item);
        }
    };
    for (const MailItem &item : loaded)
        consider(item);
    // Considered last, so its own data replaces any loaded copy; it always passes the filter,
    // since it matches itself.
    consider(message);

    std::stable_sort(kept.begin(), kept.end(), [](const MailItem &a, const MailItem &b) {
        if (a.date() != b.date())
            return a.date() < b.date();
        // Equal dates fall back to uid when neither message has a graph id, and to identityKey
        // otherwise; stable_sort keeps insertion order for full ties.
        if (!a.graphId() && !b.graphId())
            return a.uid() < b.uid();
        return a.identityKey() < b.identityKey();
    });
    return QList<MailItem>(kept.begin(), kept.end());
}

} // namespace veltrano
