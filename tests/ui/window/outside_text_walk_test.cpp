// A hostile mailbox on Dovecot: subjects, sender names, attachment names and
// folder names that hold markup, entities, very long and right-to-left text.
// It is opened in the real window, the online search, the move dialog, the
// folder questions and the composer; every widget is walked and hovered, and
// no label, list row, tool tip, message box, button, menu text or window
// title may read any of it as markup or mnemonic, nor leave a direction
// override or embedding open past it. The picture that the markup names must
// never be opened. Then scripted servers put hostile sentences in their
// greetings, alerts and refusals, and none of it may reach any widget.
// Screenshots go to <build>/screenshots/.

#include "window_fixture.h"

#include "core/direction_controls.h"
#include "mail/access/gateway_mail_access.h"
#include "mail/access/gateway_message_access.h"
#include "support/dovecot_gateway_options.h"
#include "support/dovecot_server.h"
#include "support/hostile_server_scripts.h"
#include "support/qt_printers.h"
#include "support/required_rig.h"
#include "support/scripted_peer.h"
#include "support/when_shown.h"
#include "support/widget_text_walk.h"
#include "ui/composer/gateway_composer_mail.h"
#include "ui/composer/show_composer.h"
#include "ui/qt_confirm_dialogs.h"
#include "ui/search/gateway_mail_searcher.h"
#include "ui/search/mail_search_screen.h"
#include "ui/window/folder_name_dialog.h"
#include "ui/window/list_column.h"
#include "ui/window/message_list_view.h"
#include "ui/window/move_folder_dialog.h"

#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <sys/inotify.h>
#include <unistd.h>

namespace veltrano::test {
namespace {

// Subjects, sender names, attachment names and message texts.
const QStringList kMessageTexts = hostileTexts();
// Folder names: the server's hierarchy separator "/" and Maildir's "." are
// left out, so no closing tags.
const QStringList kFolderNames = {
    QStringLiteral("<img src='planted'> photos"),
    QStringLiteral("<a href='https:example'>click here"),
    QStringLiteral("<b>bold folder"),
    QStringLiteral("Tom &amp; Jerry"),
    QStringLiteral("long ").repeated(45) + QStringLiteral("<b>tail"),
    QStringLiteral("\u05E9\u05DC\u05D5\u05DD <i>\u05E2\u05D5\u05DC\u05DD"),
    QStringLiteral("\u202Eredlof"),
};

// The account's address, which a button and menu entries show.
const QString kAddress = QStringLiteral("tom&amp;jerry@example.org");

// One RFC 2047 encoded word (longer than the RFC's 75 characters for the
// long text, which readers accept).
QByteArray encodedWords(const QString &text) { return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?="; }

QByteArray hostileMessage(int i)
{
    const QString text = kMessageTexts.at(i);
    return "From: " + encodedWords(text) + " <sender" + QByteArray::number(i) +
           "@example.org>\r\n"
           "To: alice@example.org\r\n"
           "Subject: " +
           encodedWords(text) +
           "\r\n"
           "Date: Tue, 8 Dec 2026 15:0" +
           QByteArray::number(i) +
           ":00 +0000\r\n"
           "Message-ID: <hostile" +
           QByteArray::number(i) +
           "@example.org>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
           text.toUtf8() +
           "\r\n"
           "--b1\r\n"
           "Content-Type: application/octet-stream\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename*=UTF-8''" +
           text.toUtf8().toPercentEncoding() + "\r\n\r\n" + QByteArray("attached").toBase64() + "\r\n--b1--\r\n";
}

// Reports every open or read of one file, by any process, while it lives.
class FileWatch {
public:
    explicit FileWatch(const QString &path) : _fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(_fd, 0);
        EXPECT_GE(inotify_add_watch(_fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS), 0);
    }
    ~FileWatch() { ::close(_fd); }
    int events() const
    {
        alignas(inotify_event) char buffer[4096];
        int count = 0;
        for (ssize_t n; (n = ::read(_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                count += (event->mask & (IN_OPEN | IN_ACCESS)) ? 1 : 0;
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        return count;
    }

private:
    int _fd;
};

class OutsideTextWalk : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");
        ASSERT_TRUE(picture.isValid());
        QFile planted(picture.filePath(kHostilePicture));
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        QImage dot(4, 4, QImage::Format_RGB32);
        dot.fill(Qt::red);
        ASSERT_TRUE(dot.save(&planted, "PNG"));
        planted.close();
        watch = std::make_unique<FileWatch>(planted.fileName());
        // The markup names the picture by a relative path, which Qt
        // resolves against the working folder: the test works in its folder.
        previousFolder = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(picture.path()));
        server = std::make_unique<DovecotServer>();
        mailAccessFactory = GatewayMailAccess::factory(dovecotGatewayOptions(*server, clock));
    }

    void TearDown() override
    {
        closeWindow();
        if (!previousFolder.isEmpty())
            QDir::setCurrent(previousFolder);
        WindowFixture::TearDown();
    }

    ClientAccount alice() const
    {
        ClientAccount::Fields f = passwordAccount("alice", "secret").fields();
        f.email = kAddress;
        f.name = QStringLiteral("<b>Alice</b>");
        f.imapHost = server->host();
        f.imapPort = server->implicitTlsPort();
        return ClientAccount(f);
    }

    std::shared_ptr<GatewayMessageAccess> messageAccess()
    {
        return std::make_shared<GatewayMessageAccess>(std::dynamic_pointer_cast<GatewayMailAccess>(state->gateway()));
    }

    // The window and its workspace closed, their gateway gone.
    void closeWindow()
    {
        composer.reset();
        closeWindowAndGateway();
    }

    // The window on the real gateway with the real dialogs, refreshed.
    void openWindow()
    {
        startWorkspace();
        ASSERT_TRUE(waitUntil([&] { return state->workspaceAccounts().selected().has_value() && !state->busy(); }));
        messages.reset();
        window = std::make_unique<MailWindowState>(MailWindowState::Inputs{
            .workspace = *state,
            .access = messageAccess(),
            .confirms = realConfirms,
            .files = files,
            .chooseFolder = [this](QList<MailFolder> candidates, QString title) {
                return ui::chooseMoveFolder(std::move(candidates), view.get(), std::move(title));
            },
            .askFolderName = [this](MailWindowState::FolderNameRequest request) {
                return ui::askFolderName(std::move(request), view.get());
            },
        });
        view = std::make_unique<ui::MailWindow>(*window, doors, launcher, pictures);
        view->resize(1280, 800);
        view->show();
        runTask(window->refresh());
        settle();
    }

    // Walks the dialog of type W that `opening` shows, then closes it.
    template <typename W> void walkDialog(QCoro::Task<void> opening, const QString &where)
    {
        bool walked = false;
        whenShown<W>([&](W &dialog) {
            walk.tree(dialog, where);
            walked = true;
            dialog.reject();
        });
        runTask(std::move(opening));
        EXPECT_TRUE(walked) << where.toStdString();
    }

    QTemporaryDir picture;
    QString previousFolder;
    std::unique_ptr<FileWatch> watch;
    std::unique_ptr<DovecotServer> server;
    QtConfirmDialogs realConfirms;
    std::unique_ptr<composer::ComposerFrame> composer;
    WidgetTextWalk walk;
};

TEST_F(OutsideTextWalk, NoWidgetReadsTheHostileMailboxAsMarkupAndThePictureStaysUnread)
{
    for (int i = 0; i < kMessageTexts.size(); ++i)
        server->saveMessage("alice", "INBOX", hostileMessage(i));
    storeAccounts({alice()});
    mailAccessFactory = GatewayMailAccess::factory(dovecotGatewayOptions(*server, clock));
    {
        const std::shared_ptr<MailAccess> own = mailAccessFactory({});
        GatewayMessageAccess folders(std::dynamic_pointer_cast<GatewayMailAccess>(own));
        for (const QString &name : kFolderNames)
            runTask(folders.createFolder(alice(), name));
        runTask(own->closeBrowsing());
    }
    openWindow();
    ASSERT_EQ(state->errorBanner(), std::nullopt);
    ASSERT_EQ(window->messageListState().visibleMessages().size(), kMessageTexts.size());

    // The list, and the list in selection mode with its check boxes.
    walk.tree(*view, QStringLiteral("window"));
    // What a screen reader reads of each row: the sender's controls stop
    // before the subject.
    const QAbstractItemModel &rows = view->listColumn().model();
    for (int row = 0; row < window->messageListState().visibleMessages().size(); ++row) {
        const QString read = rows.index(row, 0).data(Qt::AccessibleTextRole).toString();
        walk.text(QStringLiteral("list row %1").arg(row), read, false, false);
        EXPECT_TRUE(read.startsWith(QChar(0x2068))) << read.toStdString();
    }
    screenshot(QStringLiteral("outside-text-walk-list"));
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));

    // The online search: every message matches, each row a subject above its
    // sender; a hostile folder matches none and is named beneath the query.
    search::GatewayMailSearcher searcher(std::dynamic_pointer_cast<GatewayMailAccess>(state->gateway()));
    for (const auto &[folder, matches] : {std::pair{QStringLiteral("INBOX"), kMessageTexts.size()},
                                          std::pair{kFolderNames.last(), qsizetype(0)}}) {
        search::MailSearchScreen page(searcher, *state->workspaceAccounts().selected(), folder,
                                      QStringLiteral("example.org"));
        page.resize(800, 600);
        page.show();
        ASSERT_TRUE(waitUntil([&] { return page.state().result().has_value(); }))
            << page.state().error().value_or(QString()).toStdString();
        EXPECT_EQ(page.state().result()->items().size(), matches);
        walk.tree(page, QStringLiteral("online search ") + folder);
    }

    window->messageListState().startSelection();
    settle();
    ASSERT_TRUE(state->mailboxView().selectionMode());
    walk.tree(*view, QStringLiteral("selecting"));
    // Each check box's tip names its subject isolated, so an override in the
    // subject cannot reverse "Select".
    for (const QString &subject : kMessageTexts) {
        if (!subject.contains(u'<')) // else the tip is escaped
            EXPECT_FALSE(walk.showing(QStringLiteral("Select ") + isolatedText(subject)).isEmpty())
                << subject.toStdString();
    }
    state->mailboxView().endSelection();
    settle();

    // The narrow window's drawer, with the account button and its menu.
    resizeTo(600);
    ASSERT_NE(visible<QToolButton>("drawerButton"), nullptr);
    visible<QToolButton>("drawerButton")->click();
    settle();
    auto *account = visible<QPushButton>("accountButton");
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->text().replace(QStringLiteral("&&"), QStringLiteral("&")), kAddress);
    walk.tree(*view, QStringLiteral("drawer"));
    resizeTo(1280);

    // Each message opened: the header, the details and the attachment row.
    for (const MailItem &item : window->messageListState().visibleMessages()) {
        runTask(window->messageReader().openMessage(item));
        ASSERT_TRUE(waitUntil([&] {
            return state->workspaceReading().openedMessage() &&
                   state->workspaceReading().openedMessage()->bodyLoaded() && !state->busy();
        }));
        settle();
        EXPECT_EQ(labelText("readerSubject"), closedDirectionControls(item.subject()));
        EXPECT_TRUE(kMessageTexts.contains(item.subject())) << item.subject().toStdString();
        EXPECT_EQ(labelText("attachmentName"), withoutDirectionControls(item.subject()))
            << "the attachment carries the same name, shown without direction controls";
        walk.tree(*view, QStringLiteral("reading ") + item.subject().left(20));
    }
    screenshot(QStringLiteral("outside-text-walk-reading"));

    // The move dialog lists the hostile folders.
    const MailItem opened = *state->workspaceReading().openedMessage();
    walkDialog<QDialog>(window->messageActions().move(opened), QStringLiteral("move dialog"));

    // The folder questions: rename and delete each hostile folder.
    QList<MailFolder> hostile;
    for (const MailFolder &folder : state->mailboxView().folders()) {
        if (kFolderNames.contains(folder.name()))
            hostile.append(folder);
    }
    ASSERT_EQ(hostile.size(), kFolderNames.size());
    for (const MailFolder &folder : hostile) {
        walkDialog<QDialog>(window->folderActions().renameFolder(folder),
                            QStringLiteral("rename ") + folder.name().left(20));
        bool asked = false;
        whenShown<QMessageBox>([&](QMessageBox &box) {
            walk.tree(box, QStringLiteral("delete ") + folder.name().left(20));
            // The name is isolated, so an override in it cannot reverse the
            // rest of the question.
            asked = box.informativeText().contains(isolatedText(folder.name()));
            box.reject();
        });
        runTask(window->folderActions().deleteEmptyFolder(folder));
        EXPECT_TRUE(asked) << "the question names the folder, isolated: " << folder.name().toStdString();
    }

    // The composer forwarding the opened message with its attachment.
    composer::GatewayComposerMail mail(std::dynamic_pointer_cast<GatewayMailAccess>(state->gateway()));
    composer::QtComposerQuestions questions(realConfirms, view.get());
    composer = std::make_unique<composer::ComposerFrame>(
        composer::ComposerInputs{local->drafts(), local->settings(), mail, questions, clock,
                                 *state->workspaceAccounts().selected(), std::nullopt, opened, true},
        true, view.get());
    composer->show();
    settle();
    ASSERT_TRUE(waitUntil([&] { return !composer->state().busy(); }));
    settle();
    EXPECT_FALSE(composer->state().files().isEmpty()) << "the original's file comes along";
    walk.tree(*composer, QStringLiteral("composer"));

    EXPECT_EQ(walk.faults, QStringList()) << walk.faults.size() << " places read outside text";
    EXPECT_EQ(watch->events(), 0) << "the planted picture was opened";
    EXPECT_TRUE(opener.opened.isEmpty());
}

// A scripted server puts its hostile sentence in the greeting, alerts and
// refusals. The window shows the program's own sentence for each failure,
// and no widget shows any of the server's text.
TEST_F(OutsideTextWalk, NoWidgetShowsAServersHostileSentence)
{
    const QList<HostileServerCase> cases = hostileServerCases(QStringLiteral("A0001 LOGIN \"alice\" \"secret\""));
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const HostileServerCase &hostile = cases.at(i);
        SCOPED_TRACE(hostile.name);
        ScriptedPeer peer(hostile.script, ScriptedPeerOptions::implicitTls());
        // A failed listing is tried again on a new session.
        peer.addConnection(hostile.script);
        ClientAccount::Fields f = alice().fields();
        f.imapHost = peer.host();
        f.imapPort = peer.port();
        storeAccounts({ClientAccount(f)});
        gateway::MailGatewayOptions options = dovecotGatewayOptions(*server, clock);
        options.tls = TestCertificates::instance().clientConfiguration();
        mailAccessFactory = GatewayMailAccess::factory(options);
        openWindow();

        EXPECT_TRUE(peer.transcript().contains(kServerMark)) << peer.transcript().toStdString();
        EXPECT_EQ(labelText("errorText"), hostile.sentence);
        const QString where = QString::fromLatin1(hostile.name);
        walk.tree(*view, where);
        screenshot(QStringLiteral("hostile-server-%1").arg(i + 1));
        EXPECT_EQ(walk.showing(kServerMark), QStringList());
        closeWindow();
    }
    EXPECT_EQ(walk.faults, QStringList()) << walk.faults.size() << " places misread outside text";
    EXPECT_EQ(watch->events(), 0) << "the picture a server's sentence names was opened";
}

} // namespace
} // namespace veltrano::test
