/*
 * Checks the mailbox helpers. inferMailboxRole derives a folder role from its name, path and
 * declared role, familiarFolderOrder sorts folders, two filters build the folder lists and
 * sidebar, and two functions make display labels. loadedConversation picks the loaded messages
 * that belong to one message's thread. The small builders folder() and message() fill in defaults
 * so that each case states only what it tests.
 */
#include "domain/loaded_conversation.h"
#include "domain/mail_labels.h"
#include "domain/mailbox_roles.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

// Flattens folders to their names so that a whole ordering can be compared in one assertion.
QStringList names(const QList<MailFolder> &folders)
{
    QStringList out;
    for (const MailFolder &folder : folders)
        out.append(folder.name());
    return out;
}

// The path defaults to the name, so two folders with the same name differ only when a path is
// passed.
MailFolder folder(const char *name, const char *role = "", bool selectable = true, const char *path = nullptr)
{
    return MailFolder(QString::fromUtf8(path ? path : name), QString::fromUtf8(name), QString::fromUtf8(role),
                      selectable);
}

TEST(InferMailboxRole, NormalisesTheNameBeforeLookingItUp)
{
    struct Case {
        const char16_t *name;
        const char16_t *path;
        const char16_t *declared;
        const char16_t *role;
    } const cases[] = {
        {u"Sent_Items", u"x", u"", u"sent"},
        {u"  Deleted   Messages ", u"x", u"", u"trash"},
        {u"Sent_", u"x", u"", u""},              // trimmed before "_" becomes a space
        {u"", u"INBOX", u"", u"inbox"},           // blank name: the path
        {u" \u3000", u"Junk-E-mail", u"", u""},   // "junk e mail" is no familiar name
        {u"Junk--_Email", u"x", u"", u"junk"},    // one space per run of separators
        {u"ALL\u00a0MAIL", u"x", u"", u"all"},    // no-break space is white space
        {u"Inbox", u"INBOX", u"junk", u"junk"},   // a declared role wins over the name
        {u"Starred", u"x", u"", u"flagged"},
        {u"Drafts2", u"x", u"", u""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(inferMailboxRole(QString::fromUtf16(c.name), QString::fromUtf16(c.path),
                                   QString::fromUtf16(c.declared)),
                  QString::fromUtf16(c.role))
            << QString::fromUtf16(c.name).toStdString();
    }
}

TEST(FamiliarFolderOrder, RanksRolesThenNamesThenPaths)
{
    const QList<MailFolder> folders = {
        folder("Trash", "trash"), folder("b"),
        folder("Outbox", "system"), folder("Junk", "junk"),
        folder("A"), folder("All", "all"),
        folder("Archive", "archive"), folder("Starred", "flagged"),
        folder("Sent", "sent"), folder("Drafts", "drafts"),
        folder("Inbox", "inbox"), folder("a", "", true, "z"),
        folder("a", "", true, "y"),
    };
    // Known roles come first in a fixed order: inbox, drafts, sent, flagged, archive, all. Folders
    // with no role follow, sorted by name with "A" before "a". The system, junk and trash roles go
    // last, in that order.
    EXPECT_EQ(names(familiarFolderOrder(folders)),
              (QStringList{"Inbox", "Drafts", "Sent", "Starred", "Archive", "All", "A", "a", "a", "b", "Outbox",
                           "Junk", "Trash"}));
    const QList<MailFolder> ordered = familiarFolderOrder(folders);
    // The two folders named "a" are listed in input order z then y and come out y then z, so ties
    // on the name are broken by path.
    EXPECT_EQ(ordered[7].path(), QStringLiteral("y"));
    EXPECT_EQ(ordered[8].path(), QStringLiteral("z"));
}

TEST(MailboxFolderLists, HideTheInternalFolderAndDraftsFromTheSidebar)
{
    const QList<MailFolder> folders = {
        folder("Drafts", "drafts"),
        folder("Veltrano Test"),
        folder("veltrano test"),
        folder("[Gmail]", "", false),
        folder("Inbox", "inbox"),
    };
    // Only the exact-case name "Veltrano Test" is hidden, and "veltrano test" stays. The visible
    // list keeps Drafts and the non-selectable "[Gmail]". The navigation list also drops both of
    // these. Both lists follow the familiar order.
    EXPECT_EQ(names(visibleMailboxFolders(folders)), (QStringList{"Inbox", "Drafts", "[Gmail]", "veltrano test"}));
    EXPECT_EQ(names(mailboxNavigationFolders(folders)), (QStringList{"Inbox", "veltrano test"}));
}

TEST(MailLabels, FolderAndSubjectLabels)
{
    // A folder named "Spam" with no role gets the custom-folder suffix, while "Receipts" does not.
    EXPECT_EQ(mailboxFolderLabel(folder("Spam")), QStringLiteral("Spam (custom folder)"));
    EXPECT_EQ(mailboxFolderLabel(folder("Entwürfe", "drafts")), QStringLiteral("Entwürfe"));
    // Folders with the inbox or sent role show an English label whatever the server calls them.
    // The drafts folder keeps its server name.
    EXPECT_EQ(mailboxFolderLabel(folder("INBOX.Posteingang", "inbox")), QStringLiteral("Inbox"));
    EXPECT_EQ(mailboxFolderLabel(folder("Gesendet", "sent")), QStringLiteral("Sent"));
    EXPECT_EQ(mailboxFolderLabel(folder("Receipts")), QStringLiteral("Receipts"));
    // Only a blank subject becomes "(No subject)". Any other subject, including one that starts
    // with an em space, is returned unchanged.
    EXPECT_EQ(mailSubjectLabel(QStringLiteral("   ")), QStringLiteral("(No subject)"));
    EXPECT_EQ(mailSubjectLabel(QStringLiteral("\u2003Hi")), QStringLiteral("\u2003Hi"));
}

// Defaults to INBOX with UIDVALIDITY 9. The last reference becomes the In-Reply-To value, and an
// empty list gives an empty one.
MailItem message(qint64 uid, qint64 msecs, QStringList references, const char *folder = "INBOX",
                 qint64 validity = 9)
{
    return MailItem({
        .uid = uid,
        .validity = validity,
        .folder = QString::fromUtf8(folder),
        .subject = QStringLiteral("m%1").arg(uid),
        .date = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC),
        .replyContext = ReplyContext(references.isEmpty() ? QString() : references.last(), references),
    });
}

QList<qint64> uids(const QList<MailItem> &items)
{
    QList<qint64> out;
    for (const MailItem &item : items)
        out.append(item.uid());
    return out;
}

TEST(LoadedConversation, KeepsTheThreadOfOneFolderOldestFirst)
{
    const QString root = QStringLiteral("<root@x>");
    const MailItem reply = message(5, 3000, {root, QStringLiteral("<r5@x>")});
    const QList<MailItem> loaded = {
        message(1, 1000, {}),                                        // the root: no references
        message(3, 2000, {root, QStringLiteral("<r3@x>")}),
        message(2, 2000, {root, QStringLiteral("<r2@x>")}),           // same date: by uid
        message(4, 500, {root, QStringLiteral("<r4@x>")}, "Archive"), // another folder
        message(6, 500, {root, QStringLiteral("<r6@x>")}, "INBOX", 10), // another UIDVALIDITY
        message(7, 100, {QStringLiteral("<other@x>")}),
        reply.copyWith({.read = true}), // a stale loaded copy of the message itself
    };
    // Kept: 2 and 3, which share the first reference with the reply and sit in the same folder and
    // UIDVALIDITY. Left out: 4 (another folder), 6 (another UIDVALIDITY), 7 (another thread) and
    // 1, which has no references. The result is sorted by date, then by uid on equal dates, which
    // is why 2 comes before 3.
    const QList<MailItem> conversation = loadedConversation(loaded, reply);
    EXPECT_EQ(uids(conversation), (QList<qint64>{2, 3, 5}));
    // The message passed in takes the place of the loaded item with the same identity, so the
    // stale read=true copy is dropped.
    EXPECT_FALSE(conversation.last().read()) << "the message replaces its loaded copy";

    // A message with no references, or an empty loaded list, gives a conversation that holds only
    // that message.
    EXPECT_EQ(uids(loadedConversation(loaded, message(1, 1000, {}))), QList<qint64>{1});
    EXPECT_EQ(uids(loadedConversation({}, reply)), QList<qint64>{5});
}

TEST(LoadedConversation, GraphMessagesOnEqualDatesCompareByIdentity)
{
    const QString root = QStringLiteral("<root@x>");
    auto graph = [&](const char *id) {
        MailItem::Fields f = message(0, 1000, {root}, "folder-id", 0).fields();
        f.graphId = QString::fromUtf8(id);
        return MailItem(f);
    };
    // Both have uid 0; their keys are "graph:QQ==" and "graph:Qg==".
    const QList<MailItem> conversation = loadedConversation({graph("B")}, graph("A"));
    ASSERT_EQ(conversation.size(), 2);
    EXPECT_EQ(conversation[0].graphId(), QStringLiteral("A"));
    EXPECT_EQ(conversation[1].graphId(), QStringLiteral("B"));
}

} // namespace
} // namespace veltrano
