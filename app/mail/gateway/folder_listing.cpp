/*
 * Builds the account's folder list. For IMAP, listImapFolders lists every mailbox, picks at most
 * one of them for a STATUS UNSEEN count through unreadCountMailbox, and hands the entries and the
 * count to mailFolders. mailFolders gives each entry a role: the attribute-declared one, or else
 * the role inferMailboxRole reads from the name, unless another entry declares that role. Graph
 * accounts bypass all of this and take the reader's folder list. The unread count is best-effort,
 * so its failure only leaves the inbox count unknown.
 */
#include "mail/gateway/folder_listing.h"

#include "domain/mailbox_roles.h"
#include "mail/gateway/mail_gateway.h"
#include "mail/gateway/mail_provider.h"

#include <QSet>

#include <limits>

namespace veltrano::gateway {

namespace {

const QString kInboxRole = QStringLiteral("inbox");

// Attributes in the order their roles win, with the non-standard synonyms.
struct RoleAttribute {
    const char16_t *attribute;
    const char *role;
};
// Order matters, because declaredMailboxRole returns the first row the entry carries. A mailbox
// with both \Sent and \Trash is therefore "sent", and one with \Junk and \Flagged is "junk".
constexpr RoleAttribute kRoleAttributes[] = {
    {u"\\Inbox", "inbox"},     {u"\\Sent", "sent"},        {u"\\Drafts", "drafts"},  {u"\\Trash", "trash"},
    {u"\\Archive", "archive"}, {u"\\Junk", "junk"},        {u"\\Spam", "junk"},      {u"\\All", "all"},
    {u"\\AllMail", "all"},     {u"\\Flagged", "flagged"},  {u"\\Important", "flagged"}, {u"\\Starred", "flagged"},
};

bool carriesInbox(const imap::ListResponse &entry) { return declaredMailboxRole(entry) == kInboxRole; }

// STATUS UNSEEN of the mailbox; unknown on any failure, which never fails
// the listing.
QCoro::Task<std::optional<qint64>> unreadCount(imap::ImapSession &session, QString mailbox)
{
    try {
        auto asking = session.status(mailbox, {QByteArrayLiteral("UNSEEN")});
        const QMap<QString, quint64> items = co_await std::move(asking);
        // An answer without an UNSEEN item reads as 0. A count beyond qint64's range becomes
        // unknown rather than wrapping negative.
        const quint64 unseen = items.value(QStringLiteral("UNSEEN"), 0);
        if (unseen > quint64(std::numeric_limits<qint64>::max()))
            co_return std::nullopt;
        co_return qint64(unseen);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<QList<MailFolder>> listImapFolders(imap::ImapSession &session)
{
    auto listing = session.list(QString(), QStringLiteral("*"));
    const QList<imap::ListResponse> entries = co_await std::move(listing);
    std::optional<qint64> inboxUnread;
    if (const std::optional<QString> inbox = unreadCountMailbox(entries)) {
        auto counting = unreadCount(session, *inbox);
        inboxUnread = co_await std::move(counting);
    }
    co_return mailFolders(entries, inboxUnread);
}

} // namespace

std::optional<QString> unreadCountMailbox(const QList<imap::ListResponse> &entries)
{
    const auto inbox = std::find_if(entries.begin(), entries.end(), [](const imap::ListResponse &entry) {
        // The real inbox is the path INBOX in any letter case, and it is preferred wherever the
        // server lists it.
        return entry.path.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0;
    });
    if (inbox != entries.end())
        return inbox->path;
    // Fallback: the first entry that carries \Inbox, by attribute or by a last component named
    // inbox.
    const auto first = std::find_if(entries.begin(), entries.end(), carriesInbox);
    return first == entries.end() ? std::nullopt : std::optional<QString>(first->path);
}

QString declaredMailboxRole(const imap::ListResponse &entry)
{
    // A last component of "inbox" in any case matches the \Inbox row even without the attribute.
    // Because \Inbox is the first row, such an entry is always "inbox", whatever other attributes
    // it has.
    const bool namedInbox = entry.name().compare(kInboxRole, Qt::CaseInsensitive) == 0;
    for (const RoleAttribute &candidate : kRoleAttributes) {
        const QStringView attribute(candidate.attribute);
        if (entry.hasAttribute(attribute) || (namedInbox && attribute == u"\\Inbox"))
            return QString::fromLatin1(candidate.role);
    }
    return QString();
}

QList<MailFolder> mailFolders(const QList<imap::ListResponse> &entries, std::optional<qint64> inboxUnread)
{
    QSet<QString> declaredRoles;
    for (const imap::ListResponse &entry : entries) {
        // The first pass collects every role declared anywhere in the answer, so the second pass
        // can tell which inferred roles are already taken.
        if (const QString role = declaredMailboxRole(entry); !role.isEmpty())
            declaredRoles.insert(role);
    }
    QList<MailFolder> folders;
    folders.reserve(entries.size());
    for (const imap::ListResponse &entry : entries) {
        // The history folder is dropped only by exact path.
        if (entry.path == QStringView(kDraftHistoryFolderPath))
            continue;
        const QString declared = declaredMailboxRole(entry);
        QString role = inferMailboxRole(entry.name(), entry.path, declared);
        // Only inferred roles are cleared. For example, when the name suggests "sent" but another
        // entry carries \Sent, this entry gets no role, while two entries that both declare \Sent
        // keep "sent".
        if (declared.isEmpty() && declaredRoles.contains(role))
            role.clear();
        // The count goes to every entry whose declared role is inbox, including nested folders
        // whose last component is Inbox. All others get an unknown count.
        const bool inbox = declared == kInboxRole;
        // A folder can be opened unless it carries \Noselect.
        folders.append(MailFolder(entry.path, entry.name(), role, !entry.hasAttribute(u"\\Noselect"),
                                  inbox ? inboxUnread : std::nullopt));
    }
    return folders;
}

QCoro::Task<QList<MailFolder>> MailGateway::folders(ClientAccount account)
{
    if (isGraph(account)) {
        const QString accountId = account.id();
        auto listing = graphRead(std::move(account), [this, accountId](QString token) {
            return _graph.reader.folders(std::move(token), accountId);
        });
        co_return co_await std::move(listing);
    }
    auto listing = imapRead(std::move(account), listImapFolders, QStringLiteral("folders"), true);
    co_return co_await std::move(listing);
}

} // namespace veltrano::gateway
