/*
 * Decides which already loaded messages survive a periodic refresh and merges them with the fresh
 * page. olderThanPage compares by date for Graph pages and by uid within one UIDVALIDITY for IMAP
 * pages. joined then orders everything with newerFirst and trims the result.
 */
#include "ui/workspace/refreshed_list.h"

#include <QSet>

#include <algorithm>

namespace veltrano::refreshed_list {

QList<MailItem> olderThanPage(const QList<MailItem> &loaded, const QList<MailItem> &page, const QString &folder)
{
    QList<MailItem> older;
    if (page.isEmpty())
        return older;
    // A single message with a Graph id anywhere in the page switches the whole page to the date
    // comparison.
    const bool graph = std::any_of(page.begin(), page.end(), [](const MailItem &item) { return item.graphId(); });
    if (graph) {
        QSet<QString> listed;
        QDateTime oldest = page.first().date();
        for (const MailItem &item : page) {
            listed.insert(item.identityKey());
            oldest = std::min(oldest, item.date());
        }
        for (const MailItem &item : loaded) {
            if (item.folder() == folder && item.graphId() && !listed.contains(item.identityKey()) &&
                item.date() < oldest)
                older.append(item);
        }
        return older;
    }
    // Example: page uids 120, 118 and 130 give a floor of 118. A loaded uid 117 with the same
    // validity stays; uid 118 does not.
    const qint64 validity = page.first().validity();
    qint64 floor = page.first().uid();
    for (const MailItem &item : page)
        floor = std::min(floor, item.uid());
    for (const MailItem &item : loaded) {
        if (item.folder() == folder && item.validity() == validity && item.uid() < floor)
            older.append(item);
    }
    return older;
}

bool newerFirst(const MailItem &a, const MailItem &b)
{
    if (a.graphId() || b.graphId())
        return a.date() > b.date();
    return a.uid() > b.uid();
}

QList<MailItem> joined(const QList<MailItem> &page, const QList<MailItem> &older)
{
    QList<MailItem> all = page;
    all.append(older);
    // Stable: when keys are equal, page messages stay ahead of older ones, because the page was
    // appended first.
    std::stable_sort(all.begin(), all.end(), newerFirst);
    if (all.size() > kLimit)
        all.erase(all.begin() + kLimit, all.end());
    return all;
}

} // namespace veltrano::refreshed_list
