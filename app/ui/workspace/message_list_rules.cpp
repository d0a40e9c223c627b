/*
 * Stateless rules for the message list: filtering by marks and search text, four sort orders,
 * draft search, folder lookups by role, footer and empty-state wording, row previews, and merging
 * an older page into the loaded messages. Each function takes the loaded lists and folders by
 * value or reference and returns a new result without changing its inputs.
 */
#include "ui/workspace/message_list_rules.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>
#include <limits>

namespace veltrano {

namespace {

// This counts UTF-16 code units, the unit QString::left counts.
constexpr qsizetype kPreviewUnits = 400;

// Messages without a valid date sort as the oldest, so a broken header
// never jumps to the top.
qint64 dateKey(const MailItem &item)
{
    return item.date().isValid() ? item.date().toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

// Equal dates fall back to the higher uid first, so two messages from the same second always keep
// one order.
bool newerFirst(const MailItem &a, const MailItem &b)
{
    const qint64 da = dateKey(a), db = dateKey(b);
    if (da != db)
        return da > db;
    return a.uid() > b.uid();
}

bool olderFirst(const MailItem &a, const MailItem &b)
{
    const qint64 da = dateKey(a), db = dateKey(b);
    if (da != db)
        return da < db;
    return a.uid() < b.uid();
}

// The fields are joined with spaces, so a query can match across the end of one field and the
// start of the next.
QString searchText(const MailItem &item)
{
    return QStringList{item.from(),
                       item.email(),
                       item.toAddresses().join(QLatin1Char(' ')),
                       item.ccAddresses().join(QLatin1Char(' ')),
                       item.subject(),
                       item.body()}
        .join(QLatin1Char(' '))
        .toLower();
}

// Sorts by a text key computed once per message, then newest first.
void sortByText(QList<MailItem> &items, const std::function<QString(const MailItem &)> &keyOf)
{
    // Each key is computed and lowercased once, and the sort orders indices, so correspondent's
    // folder scan runs once per message rather than per comparison.
    QList<std::pair<QString, qsizetype>> keyed;
    keyed.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        keyed.append({keyOf(items[i]).toLower(), i});
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto &a, const auto &b) {
        // QString's operator< compares UTF-16 code units.
        if (a.first != b.first)
            return a.first < b.first;
        return newerFirst(items[a.second], items[b.second]);
    });
    QList<MailItem> sorted;
    sorted.reserve(items.size());
    for (const auto &entry : keyed)
        sorted.append(items[entry.second]);
    items = std::move(sorted);
}

} // namespace

// For example, "  Hi " becomes "hi"; whitespace alone becomes empty, which means no search.
QString normalisedSearch(const QString &typed) { return typed.trimmed().toLower(); }

QString correspondent(const MailItem &item, const QList<MailFolder> &folders)
{
    // Only a message with recipients in a folder whose role is "sent" shows them. Example: "To:
    // a@x, b@y"; anywhere else the sender is shown.
    if (!item.toAddresses().isEmpty()) {
        for (const MailFolder &folder : folders) {
            if (folder.path() == item.folder() && folder.role() == QStringLiteral("sent"))
                return QStringLiteral("To: ") + item.toAddresses().join(QStringLiteral(", "));
        }
    }
    return item.from();
}

QList<MailItem> visibleMessages(const QList<MailItem> &loaded, const QList<MailFolder> &folders,
                                const MessageListFilter &filter)
{
    // All set conditions must hold: with both unreadOnly and starredOnly, only unread starred
    // messages pass. Sorting happens after filtering.
    const QString q = normalisedSearch(filter.search);
    QList<MailItem> shown;
    shown.reserve(loaded.size());
    for (const MailItem &item : loaded) {
        if (filter.unreadOnly && item.read())
            continue;
        if (filter.starredOnly && !item.starred())
            continue;
        if (!q.isEmpty() && !searchText(item).contains(q))
            continue;
        shown.append(item);
    }
    switch (filter.sort) {
    case MailSort::newest:
        std::stable_sort(shown.begin(), shown.end(), newerFirst);
        break;
    case MailSort::oldest:
        std::stable_sort(shown.begin(), shown.end(), olderFirst);
        break;
    case MailSort::sender:
        sortByText(shown, [&](const MailItem &item) { return correspondent(item, folders); });
        break;
    case MailSort::subject:
        sortByText(shown, [](const MailItem &item) { return item.subject(); });
        break;
    }
    return shown;
}

QList<Draft> visibleDrafts(const QList<Draft> &drafts, const QString &search)
{
    const QString q = normalisedSearch(search);
    // Without a query the drafts come back unchanged; drafts are never sorted.
    if (q.isEmpty())
        return drafts;
    QList<Draft> shown;
    for (const Draft &draft : drafts) {
        const QString text =
            QStringList{draft.to(), draft.cc(), draft.bcc(), draft.subject(), draft.body()}.join(QLatin1Char(' '));
        if (text.toLower().contains(q))
            shown.append(draft);
    }
    return shown;
}

std::optional<MailFolder> selectableTrash(const QList<MailFolder> &folders)
{
    for (const MailFolder &folder : folders) {
        if (folder.role() == QStringLiteral("trash") && folder.selectable())
            return folder;
    }
    return std::nullopt;
}

// Unlike selectableTrash, this also returns a folder that is not selectable.
std::optional<MailFolder> firstWithRole(const QList<MailFolder> &folders, const QString &role)
{
    for (const MailFolder &folder : folders) {
        if (folder.role() == role)
            return folder;
    }
    return std::nullopt;
}

ListFooter listFooter(const ListFooterInputs &in)
{
    // Example: a full list that also reached the oldest message shows capReached, because the cap
    // is checked first.
    if (!in.accountSelected || in.showingSavedCopies || in.filtered || in.loaded < kFooterFrom)
        return ListFooter::none;
    if (in.loaded >= kMaxLoadedMessages)
        return ListFooter::capReached;
    if (in.reachedOldest)
        return ListFooter::reachedOldest;
    return ListFooter::loadOlder;
}

QString listFooterText(ListFooter footer)
{
    switch (footer) {
    case ListFooter::capReached:
        return QStringLiteral("500 messages loaded. Use online search to find more.");
    case ListFooter::reachedOldest:
        return QStringLiteral("You have reached the oldest message.");
    case ListFooter::loadOlder:
        return QStringLiteral("Load older messages");
    case ListFooter::none:
        break;
    }
    return {};
}

EmptyListState emptyListState(const EmptyListInputs &in)
{
    EmptyListState state;
    // Offline needs a status starting with "Mail offline", an account and no load running.
    state.offline = !in.busy && in.accountSelected && in.mailStatus.startsWith(QStringLiteral("Mail offline"));
    // A search gets "No matches" even when offline, while the message below still explains the
    // offline state.
    if (in.searching)
        state.title = QStringLiteral("No matches");
    else if (state.offline)
        state.title = QStringLiteral("Mailbox temporarily unavailable");
    else
        state.title = QStringLiteral("Nothing here yet");
    // A running load outranks every other message.
    if (in.busy)
        state.message = QStringLiteral("Loading your messages\u2026");
    else if (state.offline)
        state.message = QStringLiteral(
            "Mail could not be checked. No saved messages match this view. Veltrano will retry automatically.");
    else if (!in.accountSelected)
        state.message = QStringLiteral("Connect an email account to see your mail.");
    else
        state.message = QStringLiteral("Refresh to check your mailbox.");
    return state;
}

QString rowPreview(const MailItem &item)
{
    if (item.body().isEmpty())
        return QStringLiteral("Open to read this message");
    QString preview = item.body().left(kPreviewUnits);
    preview.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return preview;
}

// The result is the message with the lowest uid, where a later equal uid replaces an earlier one;
// an empty list gives nullopt.
std::optional<MailItem> olderPageReference(const QList<MailItem> &loaded)
{
    std::optional<MailItem> reference;
    for (const MailItem &item : loaded) {
        if (!reference || item.uid() <= reference->uid())
            reference = item;
    }
    return reference;
}

QList<MailItem> mergeOlderPage(const QList<MailItem> &loaded, const QList<MailItem> &page, const QString &folder,
                               const std::optional<MailItem> &reference)
{
    QSet<QString> seen;
    QSet<qint64> seenUids;
    for (const MailItem &item : loaded) {
        seen.insert(item.identityKey());
        seenUids.insert(item.uid());
    }
    QList<MailItem> merged = loaded;
    for (const MailItem &item : page) {
        if (item.folder() != folder)
            continue;
        // With a reference, only uids below it in the same validity are kept, each once. Example:
        // reference 120 and page uids 130, 119, 118, 119 keep 119 and 118.
        if (reference) {
            if (item.validity() != reference->validity() || item.uid() >= reference->uid() ||
                seenUids.contains(item.uid()))
                continue;
            seenUids.insert(item.uid());
        } else {
            // Without a reference, identity keys dedupe both loaded messages and repeats within
            // the page.
            if (seen.contains(item.identityKey()))
                continue;
            seen.insert(item.identityKey());
        }
        merged.append(item);
    }
    // Uid order follows the server's numbering; without a reference, date order is used instead.
    if (reference)
        std::stable_sort(merged.begin(), merged.end(),
                         [](const MailItem &a, const MailItem &b) { return a.uid() > b.uid(); });
    else
        std::stable_sort(merged.begin(), merged.end(),
                         [](const MailItem &a, const MailItem &b) { return dateKey(a) > dateKey(b); });
    // Truncation drops the tail, which holds the lowest uids or the oldest dates.
    if (merged.size() > kMaxLoadedMessages)
        merged.erase(merged.begin() + kMaxLoadedMessages, merged.end());
    return merged;
}

} // namespace veltrano
