/*
 * Tests the mail value types: MailItem with its identity key and copyWith rules, MailAttachment,
 * MailFolder and the MailFailure kinds. MailItem is built from a Fields struct and gives it back.
 * copyWith takes a partial set of fields and keeps the rest, except where the body rules shown
 * here apply.
 */
#include "domain/mail_failure.h"
#include "domain/mail_folder.h"
#include "domain/mail_item.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

// A header-only IMAP message: uid 4 in validity 17, with no body loaded.
MailItem headerOnly()
{
    return MailItem({
        .uid = 4,
        .validity = 17,
        .folder = QStringLiteral("INBOX"),
        .from = QStringLiteral("Ada"),
        .subject = QStringLiteral("Hello"),
        .date = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC),
    });
}

TEST(MailItem, IdentityKeyOfGraphAndImapMessages)
{
    // The IMAP key puts validity before uid.
    EXPECT_EQ(headerOnly().identityKey(), QStringLiteral("imap:17:4"));

    // A Graph message has uid and validity 0 and a graphId; its key base64-encodes that id.
    MailItem::Fields graph = headerOnly().fields();
    graph.uid = 0;
    graph.validity = 0;
    graph.graphId = QStringLiteral("AAMk");
    EXPECT_EQ(MailItem(graph).identityKey(), QStringLiteral("graph:QUFNaw==")) << "padding is kept";

    // URL-safe alphabet over the UTF-8 bytes: "\u00ff\u00ff" is C3 BF C3 BF.
    graph.graphId = QStringLiteral("\u00ff\u00ff>");
    // The underscore in the expected key is where standard base64 would put a slash.
    EXPECT_EQ(MailItem(graph).identityKey(), QStringLiteral("graph:w7_Dvz4="));
}

TEST(MailItem, CopyWithBodyRules)
{
    MailItem::Fields loaded = headerOnly().fields();
    loaded.body = QStringLiteral("old text");
    loaded.formattedBody = QStringLiteral("{\"v\":1}");
    loaded.bodyLoaded = true;
    const MailItem item(loaded);

    // A new body drops the old formatted body unless one is passed with it, and bodyLoaded stays
    // true.
    const MailItem newBody = item.copyWith({.body = QStringLiteral("new text")});
    EXPECT_EQ(newBody.body(), QStringLiteral("new text"));
    EXPECT_TRUE(newBody.bodyLoaded());
    EXPECT_FALSE(newBody.formattedBody()) << "a formatted body never outlives its text";

    // bodyLoaded can be set false explicitly alongside an empty body.
    const MailItem unloaded = item.copyWith({.body = QString(), .bodyLoaded = false});
    EXPECT_FALSE(unloaded.bodyLoaded());

    const MailItem both = item.copyWith({.body = QStringLiteral("b"), .formattedBody = QStringLiteral("f")});
    EXPECT_EQ(both.formattedBody(), QStringLiteral("f"));

    const MailItem readOnly = item.copyWith({.read = true});
    EXPECT_TRUE(readOnly.read());
    EXPECT_EQ(readOnly.body(), item.body());
    EXPECT_EQ(readOnly.formattedBody(), item.formattedBody());
    EXPECT_EQ(readOnly.bodyLoaded(), item.bodyLoaded());
    // Turning read back off gives an item equal to the original.
    EXPECT_EQ(readOnly.copyWith({.read = false}), item) << "every other field is copied unchanged";

    // formattedBody and bodyLoaded can be set without a body; the body then stays empty.
    const MailItem flagsOnly = headerOnly().copyWith({.bodyLoaded = true, .formattedBody = QStringLiteral("f")});
    EXPECT_EQ(flagsOnly.formattedBody(), QStringLiteral("f"));
    EXPECT_TRUE(flagsOnly.bodyLoaded());
    EXPECT_EQ(flagsOnly.body(), QString());

    const MailItem moved = item.copyWith({.attachmentsTruncated = true, .folder = QStringLiteral("Archive")});
    EXPECT_EQ(moved.folder(), QStringLiteral("Archive"));
    EXPECT_TRUE(moved.attachmentsTruncated());
    // The key depends on uid and validity only, so moving to another folder keeps it.
    EXPECT_EQ(moved.identityKey(), item.identityKey());
}

TEST(MailAttachment, KeepsItsOwnCopyOfTheBytes)
{
    QByteArray bytes("abc");
    const MailAttachment attachment(QStringLiteral("a.txt"), 3, {.bytes = bytes});
    // Changing the caller's array afterwards leaves the attachment's bytes as they were.
    bytes[0] = 'x';
    EXPECT_EQ(attachment.bytes(), QByteArray("abc"));
    EXPECT_FALSE(attachment.isInline());
    EXPECT_FALSE(attachment.contentId());
}

TEST(MailFolder, WithUnreadCountChangesOnlyTheCount)
{
    const MailFolder folder(QStringLiteral("INBOX"), QStringLiteral("Inbox"), QStringLiteral("inbox"), true);
    // withUnreadCount returns a new folder; the original's count stays unset.
    const MailFolder counted = folder.withUnreadCount(7);
    EXPECT_EQ(counted.unreadCount(), 7);
    EXPECT_EQ(counted, MailFolder(folder.path(), folder.name(), folder.role(), true, 7));
    EXPECT_FALSE(folder.unreadCount());
}

TEST(MailFailure, NamedKindsCarryTheirSentencesAndTransientFlags)
{
    struct Case {
        MailFailure failure;
        const char16_t *message;
        bool transient;
    };
    // The two sign-in kinds are transient; the move, SMTP and plain failures are not.
    const Case cases[] = {
        {MailSignInUnavailable(),
         u"The mail service cannot accept a connection right now. Your account is still saved. Please try "
         u"again in a few minutes.",
         true},
        {MailSignInRejected(),
         u"The mail server refused this sign-in. Try again later; if it continues, check this account\u2019s "
         u"sign-in settings.",
         true},
        {MailMoveUncertain(),
         u"The move could not be confirmed. Refresh the source and destination folders before trying again.",
         false},
        {OutgoingMailVerificationFailure(), u"SMTP sign-in failed. Check the outgoing server and TLS settings.",
         false},
        {MailFailure(QStringLiteral("Other.")), u"Other.", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.failure.message(), QString::fromUtf16(c.message));
        EXPECT_EQ(c.failure.transient(), c.transient) << c.failure.what();
    }
    // Consumers tell the kinds apart by type.
    try {
        // MailSignInRejected is not a MailSignInUnavailable, so the first handler is skipped and
        // the base type catches it.
        throw MailSignInRejected();
    } catch (const MailSignInUnavailable &) {
        FAIL() << "wrong kind caught";
    } catch (const MailFailure &failure) {
        EXPECT_TRUE(failure.transient());
    }
}

} // namespace
} // namespace veltrano
