// The demo launcher's rig without its window: the seeded mailbox and the
// stored account, read back through the client's own gateway with the
// process-wide TLS defaults the launcher sets, so the demo cannot rot.

#include "demo_mailbox.h"
#include "demo_rig.h"

#include "data/vaults/account_vault.h"
#include "mail/access/gateway_mail_access.h"
#include "support/async_test.h"
#include "support/memory_secure_store.h"
#include "support/qt_printers.h"
#include "support/required_rig.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace veltrano::demo {
namespace {

using test::runTask;

// Returns a reference into items, so the list must outlive the result; when no message on the page
// has exactly this subject it throws, and the test fails with that text instead of reading past
// the end.
const MailItem &withSubject(const QList<MailItem> &items, const QString &subject)
{
    const auto found = std::find_if(items.begin(), items.end(), [&](const MailItem &m) { return m.subject() == subject; });
    if (found == items.end())
        throw std::runtime_error("no message \"" + subject.toStdString() + "\" on the first page");
    return *found;
}

TEST(DemoRigTest, SeededMailboxAndStoredAccountWorkThroughTheClientsGateway)
{
    // The test needs the rig's mail servers installed; the macro is given that check and the
    // reason to report when it fails.
    VELTRANO_REQUIRE_RIG(DemoRig::isInstalled(), "dovecot or aiosmtpd is not installed");
    DemoRig rig;
    // The mailbox is seeded from a fixed UTC time instead of the current one.
    const DemoMailbox mailbox(QString::fromUtf16(DemoRig::kAddress),
                              QDateTime(QDate(2026, 12, 8), QTime(9, 30), QTimeZone::utc()));
    mailbox.seed(rig.imap(), QString::fromUtf16(DemoRig::kUser));
    ASSERT_GE(mailbox.messageCount(), 300);
    // Called before the gateway below is built or any connection is made.
    DemoRig::trustCertificates();

    MemorySecureStore store;
    // The account goes in through DemoRig::writeAccount and comes back through AccountVault, so
    // the two must agree on the stored format; only fields() is compared.
    runTask(DemoRig::writeAccount(store, rig.account()));
    const QList<ClientAccount> stored = runTask(AccountVault(store).read());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().fields(), rig.account().fields());
    const ClientAccount account = stored.first();

    // The gateway as the application builds it: default options, so TLS
    // trusts the rig only through the launcher's default configuration.
    const std::shared_ptr<MailAccess> access = GatewayMailAccess::factory()({});
    runTask(access->verify(account)); // IMAP and SMTP sign-in

    const QList<MailFolder> folders = runTask(access->folders(account));
    QStringList paths;
    for (const MailFolder &folder : folders)
        paths.append(folder.path());
    // Every seeded folder must appear among the server's paths, while extra server folders are
    // allowed.
    for (const SeededFolder &seeded : mailbox.folders())
        EXPECT_TRUE(paths.contains(seeded.path)) << seeded.path.toStdString() << " in " << paths.join(", ").toStdString();
    const SeededFolder &inbox = mailbox.folders().first();
    ASSERT_EQ(inbox.path, "INBOX");
    const auto serverInbox = std::find_if(folders.begin(), folders.end(), [](const MailFolder &f) { return f.path() == "INBOX"; });
    ASSERT_NE(serverInbox, folders.end());
    EXPECT_EQ(serverInbox->unreadCount(), std::optional<qint64>(inbox.unreadCount()));
    // A nonzero seeded count keeps the equality above from passing with both sides at zero.
    EXPECT_GT(inbox.unreadCount(), 0);

    // The newest page, newest first, and each kind of message read in full.
    const QList<MailItem> page = runTask(access->messages(account, QStringLiteral("INBOX")));
    // The inbox was seeded with at least 300 messages, so exactly 50 here shows that only one page
    // was fetched.
    ASSERT_EQ(page.size(), 50);
    // Starting at 1 compares each neighbouring pair, and equal dates are allowed.
    for (qsizetype i = 1; i < page.size(); ++i)
        EXPECT_GE(page.at(i - 1).date(), page.at(i).date()) << i;
    EXPECT_TRUE(std::any_of(page.begin(), page.end(), [](const MailItem &m) { return m.subject() == "Re: Café on the corner ☕"; }));
    EXPECT_TRUE(std::any_of(page.begin(), page.end(), [](const MailItem &m) { return m.from().contains("Zoë Ångström"); }));

    const MailItem pictures = runTask(access->read(account, withSubject(page, QStringLiteral("Pictures from the weekend"))));
    ASSERT_TRUE(pictures.formattedBody().has_value());
    ASSERT_FALSE(pictures.attachments().isEmpty());
    // Each attachment of this message must be inline and carry bytes that begin with the PNG
    // signature.
    for (const MailAttachment &picture : pictures.attachments()) {
        EXPECT_TRUE(picture.isInline());
        ASSERT_TRUE(picture.bytes().has_value());
        EXPECT_TRUE(picture.bytes()->startsWith("\x89PNG")) << picture.name().toStdString();
    }

    const MailItem files = runTask(access->read(account, withSubject(page, QStringLiteral("Files for Weekend hike"))));
    QStringList names;
    // Each attachment here must be a separate file rather than inline; the names are gathered to
    // look for notes.txt.
    for (const MailAttachment &file : files.attachments()) {
        EXPECT_FALSE(file.isInline());
        names.append(file.name());
    }
    EXPECT_TRUE(names.contains("notes.txt")) << names.join(", ").toStdString();

    // Matched by prefix, since the newsletter's subject goes on past these words.
    const auto newsletter = std::find_if(page.begin(), page.end(), [](const MailItem &m) { return m.subject().startsWith("This week at Greenleaf"); });
    ASSERT_NE(newsletter, page.end());
    EXPECT_TRUE(runTask(access->read(account, *newsletter)).formattedBody().has_value());
    runTask(access->closeBrowsing());
}

} // namespace
} // namespace veltrano::demo
