// The mail window end to end on the real gateway against Dovecot: the inbox
// listed, an HTML message with a picture opened and marked read on the
// server, one message moved to another folder, and the counts following.
// Screenshots of the open message go to <build>/screenshots/.

#include "window_fixture.h"

#include "mail/access/gateway_mail_access.h"
#include "mail/access/gateway_message_access.h"
#include "support/dovecot_gateway_options.h"
#include "support/dovecot_server.h"
#include "support/qt_printers.h"
#include "support/required_rig.h"
#include "ui/window/list_column.h"
#include "ui/window/message_list_view.h"

#include <QBuffer>
#include <QImage>
#include <QPushButton>

using namespace std::chrono_literals;

namespace veltrano::test {
namespace {

// Seeds raw messages into a local Dovecot server, opens a MailWindow on a WorkspaceState whose
// gateway comes from GatewayMailAccess::factory, and compares what the window shows with what the
// server holds. SetUp stops the test when dovecot is missing, then starts a server and keeps a
// gateway factory for it. Each test seeds mail, stores alice's account and only then calls
// openOnServer, because that waits for an account to be selected. onServer reads a folder through
// a second gateway from the same factory, so its answer does not come from the window's state.
// TearDown closes the window and gateway before the base fixture is torn down.
QByteArray htmlWithPicture()
{
    // A small solid-filled image is encoded to PNG in memory through a QBuffer. It becomes the
    // related part that the HTML references by Content-ID.
    QImage dot(8, 8, QImage::Format_RGB32);
    dot.fill(QColor(0x1A, 0x73, 0xE8));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    dot.save(&buffer, "PNG");
    // The img tag's cid: source matches this part's Content-ID, so the picture belongs to the HTML
    // as an inline part rather than as a separate attachment.
    return QByteArray("From: News <news@example.org>\r\n"
                      "To: alice@example.org\r\n"
                      "Subject: Pictures inside\r\n"
                      "Date: Tue, 8 Dec 2026 15:07:00 +0000\r\n"
                      "Message-ID: <pictures@example.org>\r\n"
                      "MIME-Version: 1.0\r\n"
                      "Content-Type: multipart/related; boundary=\"b1\"\r\n\r\n"
                      "--b1\r\n"
                      "Content-Type: text/html; charset=utf-8\r\n\r\n"
                      "<html><body><h1>Hello Alice</h1><p>Our <b>new</b> logo:</p>"
                      "<img src=\"cid:dot@example.org\" alt=\"logo\"><script>alert(1)</script>"
                      "<p><a href=\"http://plain.example.org/\">plain link</a></p></body></html>\r\n"
                      "--b1\r\n"
                      "Content-Type: image/png\r\n"
                      "Content-Transfer-Encoding: base64\r\n"
                      "Content-ID: <dot@example.org>\r\n"
                      "Content-Disposition: inline; filename=\"dot.png\"\r\n\r\n") +
           png.toBase64() + "\r\n--b1--\r\n";
}

// A long Cyrillic subject and sender name split into several encoded words
// as Python's email package writes them (each base64 word padded on its
// own), and an attachment named only in RFC 2231 form.
QByteArray splitWordsMessage()
{
    // Sender and subject each span several utf-8 base64 encoded words, and the subject's words are
    // folded over continuation lines. The attachment name exists only as two percent-encoded RFC
    // 2231 segments, filename*0* and filename*1*, which must be joined to give the name expected
    // in the second test.
    return QByteArray("From: =?utf-8?b?0JDQvdC90LA=?= =?utf-8?b?INCf0LXRgtGA0L7QstCw?= <anna@example.org>\r\n"
                      "To: alice@example.org\r\n"
                      "Subject: =?utf-8?b?0J/RgNC40LLQtdGCLCDRjdGC0L4g0LTQu9C40L3QvdCw0Y8g0YLQtdC80LAg0L8=?=\r\n"
                      " =?utf-8?b?0LjRgdGM0LzQsCDQtNC70Y8g0L/RgNC+0LLQtdGA0LrQuCDRgNCw0LfQsdC40LU=?=\r\n"
                      " =?utf-8?b?0L3QuNGP?=\r\n"
                      "Date: Tue, 8 Dec 2026 15:07:00 +0000\r\n"
                      "Message-ID: <split@example.org>\r\n"
                      "MIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                      "--b1\r\n"
                      "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                      "The whole subject, please.\r\n"
                      "--b1\r\n"
                      "Content-Type: application/pdf\r\n"
                      "Content-Transfer-Encoding: base64\r\n"
                      "Content-Disposition: attachment;\r\n"
                      " filename*0*=UTF-8''%D0%9E%D1%82%D1%87%D1%91%D1%82%3B%20%22;\r\n"
                      " filename*1*=Q1%22.pdf\r\n\r\n") +
           QByteArray("report").toBase64() + "\r\n--b1--\r\n";
}

// The text the list and the reader are expected to show once the subject's encoded words are
// joined; a missing or extra piece between words makes the comparison fail.
const QString kSplitSubject = QStringLiteral(u"Привет, это длинная тема письма для проверки разбиения");

// WindowFixture plus a Dovecot server and a factory for gateways to it; each test gets its own
// server and seeds its own maildirs.
class MailWindowDovecotTest : public WindowFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first. The rig check then stops the test where dovecot is not
        // installed, before any server is started.
        WindowFixture::SetUp();
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");
        server = std::make_unique<DovecotServer>();
        // A factory is kept rather than one gateway, so openOnServer and onServer can each make
        // their own against the same server and clock.
        gatewayFactory = GatewayMailAccess::factory(dovecotGatewayOptions(*server, clock));
    }

    void TearDown() override
    {
        // The window and gateway go first, while the fixture members they were built on still
        // exist.
        closeWindowAndGateway();
        WindowFixture::TearDown();
    }

    ClientAccount alice() const
    {
        // The password account is pointed at this server's host and implicit-TLS port, so the
        // stored account reaches this Dovecot instance.
        ClientAccount::Fields f = passwordAccount("alice", "secret").fields();
        f.imapHost = server->host();
        f.imapPort = server->implicitTlsPort();
        return ClientAccount(f);
    }

    // The window on the real gateway, refreshed once.
    void openOnServer()
    {
        state = std::make_unique<WorkspaceState>(WorkspaceInputs{
                                                     .store = local->settings(),
                                                     .drafts = local->drafts(),
                                                     .cache = cache,
                                                     .secureStore = secure,
                                                     .unreadIndicator = WindowsUnreadIndicator(channels),
                                                     .mailAccess = gatewayFactory,
                                                     .clock = clock,
                                                 },
                                                 jobs());
        state->start();
        // The wait ends only once an account is selected and nothing is busy, so without a stored
        // account the wait fails.
        ASSERT_TRUE(waitUntil([&] { return state->workspaceAccounts().selected().has_value() && !state->busy(); }));
        messages.reset();
        // The message access wraps the same gateway the workspace made, so list, open and move all
        // go through one connection.
        window = std::make_unique<MailWindowState>(MailWindowState::Inputs{
            .workspace = *state,
            .access =
                std::make_shared<GatewayMessageAccess>(std::dynamic_pointer_cast<GatewayMailAccess>(state->gateway())),
            .confirms = confirms,
            .files = files,
        });
        view = std::make_unique<ui::MailWindow>(*window, doors, launcher, pictures);
        view->resize(1280, 800);
        view->show();
        // One refresh lists the current folder before the tests read it, and settle lets the view
        // draw the result.
        runTask(window->refresh());
        settle();
    }

    // The server's view of a folder, through a gateway of its own.
    QList<MailItem> onServer(const QString &folder)
    {
        // Reading through a separate gateway shows the server's state; closeBrowsing ends that
        // gateway's session before it is dropped.
        const std::shared_ptr<MailAccess> own = gatewayFactory({});
        QList<MailItem> items = runTask(own->messages(alice(), folder));
        runTask(own->closeBrowsing());
        return items;
    }

    std::unique_ptr<DovecotServer> server;
    MailAccessFactory gatewayFactory;
};

TEST_F(MailWindowDovecotTest, ListOpenMarkReadMoveAndCountsFollow)
{
    // The HTML message is saved after the two plain ones and is expected at the top of the list.
    server->seedMaildir("alice", "INBOX", 2, [](int i) { return testMessage(QStringLiteral("Plain %1").arg(i + 1)); });
    server->saveMessage("alice", "INBOX", htmlWithPicture());
    storeAccounts({alice()});

    openOnServer();
    ASSERT_EQ(state->errorBanner(), std::nullopt);

    const auto subjects = [](const QList<MailItem> &items) {
        QStringList out;
        for (const MailItem &item : items)
            out.append(item.subject());
        return out;
    };
    EXPECT_EQ(subjects(window->messageListState().visibleMessages()),
              (QStringList{"Pictures inside", "Plain 2", "Plain 1"}));
    // All three seeded messages start unread.
    EXPECT_EQ(unreadIn("INBOX"), 3);
    EXPECT_EQ(view->listColumn().model().rowCount(), 3);

    // Open the HTML message from its row.
    ui::MessageListView &list = view->listColumn().list();
    list.clickAt(list.visualRect(list.model()->index(0, 0)).center() - QPoint(100, 0));
    // The wait also covers pendingUpdates, because opening triggers the mark-read update to the
    // server; checking the count earlier could still see 3.
    ASSERT_TRUE(waitUntil([&] {
        return state->workspaceReading().openedMessage() && state->workspaceReading().openedMessage()->bodyLoaded() &&
               !state->busy() && state->workspaceReading().pendingUpdates() == 0;
    }));
    settle();
    const MailItem opened = *state->workspaceReading().openedMessage();
    EXPECT_EQ(opened.subject(), "Pictures inside");
    ASSERT_TRUE(opened.formattedBody().has_value());
    ASSERT_FALSE(opened.attachments().isEmpty());
    // The picture is inline and its bytes came with the message, which is why no attachments row
    // is expected below.
    EXPECT_TRUE(opened.attachments().first().isInline());
    EXPECT_TRUE(opened.attachments().first().bytes().has_value()) << "the picture came with the message";
    EXPECT_EQ(labelText("readerSubject"), "Pictures inside");
    EXPECT_EQ(visible("attachments"), nullptr) << "an inline picture gets no attachment row";
    // Opening the message handed no link or file to the external opener.
    EXPECT_TRUE(opener.opened.isEmpty());
    screenshot("dovecot-open-html-message");
    // Marked read on the server, and the count followed.
    EXPECT_EQ(unreadIn("INBOX"), 2);
    for (const MailItem &item : onServer("INBOX"))
        EXPECT_EQ(item.read(), item.subject() == "Pictures inside") << item.subject().toStdString();

    // Move an unread message to Archive: gone here, there on the server.
    const MailItem plain = window->messageListState().visibleMessages().at(1);
    runTask(window->messageActions().move(plain, QStringLiteral("Archive")));
    settle();
    EXPECT_EQ(state->errorBanner(), std::nullopt);
    EXPECT_EQ(subjects(window->messageListState().visibleMessages()), (QStringList{"Pictures inside", "Plain 1"}));
    // Moving the unread "Plain 2" away drops INBOX unread from 2 to 1.
    EXPECT_EQ(unreadIn("INBOX"), 1);
    EXPECT_EQ(subjects(onServer("Archive")), QStringList{"Plain 2"});
    EXPECT_EQ(subjects(onServer("INBOX")), (QStringList{"Pictures inside", "Plain 1"}));
    // The status line reports the two messages left in the list after the move.
    EXPECT_EQ(labelText("statusLine").contains("2 messages loaded"), true) << labelText("statusLine").toStdString();
}

// A subject, a sender name and an attachment name split the way mailers
// split long texts are listed and opened whole in the real window.
TEST_F(MailWindowDovecotTest, ASplitSubjectIsListedAndOpenedWhole)
{
    server->saveMessage("alice", "INBOX", splitWordsMessage());
    storeAccounts({alice()});
    openOnServer();
    ASSERT_EQ(state->errorBanner(), std::nullopt);

    ASSERT_EQ(window->messageListState().visibleMessages().size(), 1);
    const MailItem listed = window->messageListState().visibleMessages().first();
    // The listed subject must be the joined text, not the first encoded word alone.
    EXPECT_EQ(listed.subject(), kSplitSubject);
    EXPECT_EQ(listed.from(), QStringLiteral(u"Анна Петрова"));
    const QModelIndex row = view->listColumn().model().index(0, 0);
    // The model's display text for the row must also carry the whole subject.
    EXPECT_TRUE(row.data(Qt::DisplayRole).toString().contains(kSplitSubject)) << row.data().toString().toStdString();

    ui::MessageListView &list = view->listColumn().list();
    list.clickAt(list.visualRect(row).center() - QPoint(100, 0));
    ASSERT_TRUE(waitUntil([&] {
        return state->workspaceReading().openedMessage() && state->workspaceReading().openedMessage()->bodyLoaded() && !state->busy() &&
               state->workspaceReading().pendingUpdates() == 0;
    }));
    settle();
    EXPECT_EQ(labelText("readerSubject"), kSplitSubject);
    // The attachment name is both RFC 2231 segments joined and percent-decoded, with the semicolon
    // and quotes kept.
    EXPECT_EQ(labelText("attachmentName"), QStringLiteral(u"Отчёт; \"Q1\".pdf"));
    screenshot("dovecot-split-subject");
}

// A folder nested on the server sits under its parent in the sidebar.
TEST_F(MailWindowDovecotTest, ANestedFolderSitsUnderItsParent)
{
    server->seedMaildir("alice", "INBOX", 1, [](int) { return testMessage(QStringLiteral("Hello")); });
    // "Projects/Launch" creates a folder nested under Projects on the server; "Zoo" is a second
    // top-level folder.
    server->seedMaildir("alice", "Projects/Launch", 1, [](int) { return testMessage(QStringLiteral("Plan")); });
    server->seedMaildir("alice", "Zoo", 1, [](int) { return testMessage(QStringLiteral("Animals")); });
    storeAccounts({alice()});
    openOnServer();
    ASSERT_EQ(state->errorBanner(), std::nullopt);

    QStringList tiles;
    for (QPushButton *tile : visible("sidebar")->findChildren<QPushButton *>(QStringLiteral("folderTile"))) {
        if (!tile->isVisibleTo(view.get()))
            continue;
        const QString title = tile->findChild<QLabel *>(QStringLiteral("tileTitle"))->text();
        // Each tile is recorded with two spaces per depth level, so a child of a top-level folder
        // reads as "  Launch".
        tiles.append(QString(tile->property("depth").toInt() * 2, u' ') + title);
    }
    const qsizetype projects = tiles.indexOf(QStringLiteral("Projects"));
    ASSERT_GE(projects, 0) << tiles.join(u'|').toStdString();
    // The nested folder must come right after its parent.
    EXPECT_EQ(tiles.value(projects + 1), QStringLiteral("  Launch")) << tiles.join(u'|').toStdString();
    // No unindented "Launch" tile may exist, so the folder is not also shown at the top level.
    EXPECT_FALSE(tiles.contains(QStringLiteral("Launch")));
    screenshot("dovecot-nested-folder");

    // The nested folder opens from its tile.
    for (QPushButton *tile : visible("sidebar")->findChildren<QPushButton *>(QStringLiteral("folderTile"))) {
        // The tile is found by its path property, since its title alone is "Launch".
        if (tile->property("path").toString().endsWith(QStringLiteral("Launch")))
            tile->click();
    }
    ASSERT_TRUE(waitUntil(
        [&] { return state->mailboxView().currentFolder().endsWith(QStringLiteral("Launch")) && !state->busy(); }));
    // The wait only checks the folder switch; this refresh lists the nested folder's one message.
    runTask(window->refresh());
    QStringList subjects;
    for (const MailItem &item : window->messageListState().visibleMessages())
        subjects.append(item.subject());
    EXPECT_EQ(subjects, QStringList({"Plan"}));
}

} // namespace
} // namespace veltrano::test
