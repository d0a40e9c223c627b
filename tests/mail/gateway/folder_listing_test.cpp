// LIST answers as folder lists: declared and guessed roles, the inbox
// rule, selectable flags, unread counts and the internal folders.

#include "mail/gateway/folder_listing.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <ostream>

namespace veltrano::gateway {
namespace {

// The delimiter is always '/' and the encoded path is the path's UTF-8. Cases therefore vary only
// the path and the attributes.
imap::ListResponse entry(const QString &path, const QStringList &attributes = {})
{
    imap::ListResponse response;
    response.attributes = attributes;
    response.delimiter = QLatin1Char('/');
    response.path = path;
    response.encodedPath = path.toUtf8();
    return response;
}

// path, role, selectable, unread (-1 unknown) of every folder, in order.
QStringList described(const QList<MailFolder> &folders)
{
    QStringList out;
    // A folder without a role prints nothing between the bars, as in "Sent||open|-1".
    for (const MailFolder &folder : folders)
        out.append(QStringLiteral("%1|%2|%3|%4")
                       .arg(folder.path(), folder.role())
                       .arg(folder.selectable() ? "open" : "noselect")
                       .arg(folder.unreadCount().value_or(-1)));
    return out;
}

TEST(FolderListing, RolesComeFromAttributesBeforeNames)
{
    struct Case {
        const char *name;
        QList<imap::ListResponse> entries;
        QStringList folders;
    };
    // The 4 passed to mailFolders shows up on every folder with the inbox role, including
    // "Archive/inbox" and "Projects/INBOX". A declared \Sent folder leaves the plain "Sent"
    // without a role. "Both" lists \Flagged before \Trash but expects trash. "Veltrano Draft
    // History" is dropped, while its child folder stays.
    const Case cases[] = {
        {"a declared Sent Items and a plain Sent",
         {entry("INBOX", {"\\HasNoChildren"}), entry("Sent Items", {"\\Sent"}), entry("Sent")},
         {"INBOX|inbox|open|4", "Sent Items|sent|open|-1", "Sent||open|-1"}},
        {"no special-use attributes: roles from names",
         {entry("INBOX"), entry("Deleted Messages"), entry("Sent"), entry("Drafts"), entry("Spam"), entry("Notes")},
         {"INBOX|inbox|open|4", "Deleted Messages|trash|open|-1", "Sent|sent|open|-1", "Drafts|drafts|open|-1",
          "Spam|junk|open|-1", "Notes||open|-1"}},
        {"attributes in any letter case, synonyms, and the first match winning",
         {entry("INBOX"), entry("[Gmail]/All Mail", {"\\HasNoChildren", "\\ALLMAIL"}), entry("Bulk", {"\\spam"}),
          entry("Starred", {"\\Starred"}), entry("Both", {"\\Flagged", "\\Trash"}), entry("Important", {"\\Important"})},
         {"INBOX|inbox|open|4", "[Gmail]/All Mail|all|open|-1", "Bulk|junk|open|-1", "Starred|flagged|open|-1",
          "Both|trash|open|-1", "Important|flagged|open|-1"}},
        {"an inbox below another folder counts as an inbox; containers are not selectable",
         {entry("Archive/inbox"), entry("INBOX"), entry("Projects", {"\\Noselect", "\\HasChildren"}),
          entry("Projects/INBOX")},
         {"Archive/inbox|inbox|open|4", "INBOX|inbox|open|4", "Projects||noselect|-1", "Projects/INBOX|inbox|open|4"}},
        {"the draft history is left out, the settings folder stays",
         {entry("INBOX"), entry("Veltrano Draft History"), entry("Veltrano Test"), entry("Veltrano Draft History/x")},
         {"INBOX|inbox|open|4", "Veltrano Test||open|-1", "Veltrano Draft History/x||open|-1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the inbox unread count that folders with the inbox role are
        // given.
        EXPECT_EQ(described(mailFolders(c.entries, 4)), c.folders);
    }
}

TEST(FolderListing, TheInboxCountIsTheInboxsOwnWhereverItIsListed)
{
    struct Case {
        const char *name;
        QList<imap::ListResponse> entries;
        std::optional<QString> mailbox;
    };
    // The rows expect a top-level INBOX in any letter case to be chosen, even when it is listed
    // last. Without one, "Archive/inbox" is expected ahead of the \Inbox-flagged "Received". With
    // no inbox by name or attribute, no mailbox is chosen.
    const Case cases[] = {
        {"INBOX listed last", {entry("Projects/Inbox", {"\\Noselect"}), entry("Archive/inbox"), entry("INBOX")},
         QStringLiteral("INBOX")},
        {"in any letter case", {entry("Archive/INBOX"), entry("Inbox")}, QStringLiteral("Inbox")},
        {"no INBOX: the first that carries \\Inbox",
         {entry("Mail"), entry("Archive/inbox"), entry("Received", {"\\Inbox"})}, QStringLiteral("Archive/inbox")},
        {"none", {entry("Mail"), entry("Sent", {"\\Sent"})}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unreadCountMailbox(c.entries), c.mailbox);
    }
}

TEST(FolderListing, AnUnknownInboxCountStaysUnknown)
{
    // A std::nullopt count stays unknown (-1) on the inbox rather than becoming zero.
    EXPECT_EQ(described(mailFolders({entry("INBOX"), entry("Trash")}, std::nullopt)),
              (QStringList{"INBOX|inbox|open|-1", "Trash|trash|open|-1"}));
}

} // namespace
} // namespace veltrano::gateway
