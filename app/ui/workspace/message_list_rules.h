#pragma once
// What the message list shows of the loaded messages, without widgets: the
// filters, the search of loaded messages, the four sort orders, the name of
// a row, the footer below the last row, the empty state, and how a page of
// older messages joins the loaded ones.

#include "domain/draft.h"
#include "domain/mail_folder.h"
#include "domain/mail_item.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrano {

enum class MailSort { newest, oldest, sender, subject };

struct MessageListFilter {
    QString search; // as typed; trimmed and lower-cased when used
    bool unreadOnly = false;
    bool starredOnly = false;
    MailSort sort = MailSort::newest;
};

// The most messages a folder list holds.
inline constexpr int kMaxLoadedMessages = 500;
// A list with fewer loaded messages has no footer row.
inline constexpr int kFooterFrom = 50;

// The search text as compared: trimmed and lower-cased.
QString normalisedSearch(const QString &typed);

// "To: " and the recipients joined with ", " for a message of a folder with
// the role "sent" that has recipients; otherwise the sender's name.
QString correspondent(const MailItem &item, const QList<MailFolder> &folders);

// The loaded messages that pass the filter, in its sort order. Texts are
// compared by UTF-16 code unit, without locale collation.
QList<MailItem> visibleMessages(const QList<MailItem> &loaded, const QList<MailFolder> &folders,
                                const MessageListFilter &filter);
QList<Draft> visibleDrafts(const QList<Draft> &drafts, const QString &search);

// The first folder with the role "trash" that can be selected.
std::optional<MailFolder> selectableTrash(const QList<MailFolder> &folders);
// The first folder with that role, selectable or not.
std::optional<MailFolder> firstWithRole(const QList<MailFolder> &folders, const QString &role);

// The row below the last message.
enum class ListFooter { none, capReached, reachedOldest, loadOlder };
struct ListFooterInputs {
    bool accountSelected = false;
    bool showingSavedCopies = false;
    bool filtered = false; // a search text or a filter is on
    qsizetype loaded = 0;
    bool reachedOldest = false;
};
ListFooter listFooter(const ListFooterInputs &in);
QString listFooterText(ListFooter footer);

// The placeholder of a list without visible messages.
struct EmptyListState {
    bool offline = false; // cloud-off icon instead of an inbox
    QString title;
    QString message;
};
struct EmptyListInputs {
    bool busy = false;
    bool accountSelected = false;
    QString mailStatus;
    bool searching = false;
};
EmptyListState emptyListState(const EmptyListInputs &in);

// At most 400 characters of the body, line feeds as spaces; "Open to read
// this message" for an empty body.
QString rowPreview(const MailItem &item);

// The loaded messages after a page of older ones: the page's messages that
// belong (same folder; IMAP: same UIDVALIDITY as the reference and a UID
// below it; both: not loaded already and not earlier in the page), newest
// first (Graph by date, IMAP by UID), at most 500.
QList<MailItem> mergeOlderPage(const QList<MailItem> &loaded, const QList<MailItem> &page, const QString &folder,
                               const std::optional<MailItem> &reference);
// The IMAP reference of an older page: the loaded message with the lowest
// UID, the later one in the list among equal UIDs.
std::optional<MailItem> olderPageReference(const QList<MailItem> &loaded);

} // namespace veltrano
