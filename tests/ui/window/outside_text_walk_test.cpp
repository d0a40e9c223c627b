// A hostile mailbox on Dovecot: subjects, sender names, attachment names and
// folder names that hold markup, entities, very long and right-to-left text.
// It is opened in the real window, the move dialog, the folder questions and
// the composer; every widget is walked and hovered, and no label, tool tip,
// message box, button or menu text may read any of it as markup or
// mnemonic, nor leave a direction override or embedding open past it. The
// picture that the markup names must never be opened.

#include "window_fixture.h"

#include "core/direction_controls.h"
#include "mail/access/gateway_mail_access.h"
#include "mail/access/gateway_message_access.h"
#include "support/dovecot_gateway_options.h"
#include "support/dovecot_server.h"
#include "support/qt_printers.h"
#include "support/required_rig.h"
#include "support/when_shown.h"
#include "ui/composer/gateway_composer_mail.h"
#include "ui/composer/show_composer.h"
#include "ui/qt_confirm_dialogs.h"
#include "ui/window/folder_name_dialog.h"
#include "ui/window/list_column.h"
#include "ui/window/message_list_view.h"
#include "ui/window/move_folder_dialog.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QHelpEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>

#include <sys/inotify.h>
#include <unistd.h>

namespace veltrano::test {
namespace {

// Markup names this picture by a relative path, which Qt resolves against
// the working folder: the test works in the picture's folder. A path with
// no "/" and no "." also fits a folder name.
const QString kPicture = QStringLiteral("planted");

const QString kLong = QStringLiteral("long ").repeated(45) + QStringLiteral("<b>tail</b>");
const QString kRightToLeft = QStringLiteral("\u05E9\u05DC\u05D5\u05DD <i>\u05E2\u05D5\u05DC\u05DD</i>");
// A right-to-left override that makes "invoice.exe" read "invoiceexe.pdf",
// and an unmatched isolate closer that would end an isolate around it.
const QString kOverride = QStringLiteral("invoice\u202Efdp.exe");
const QString kStrayCloser = QStringLiteral("\u2069\u202Bembedded");

// Subjects, sender names, attachment names and message texts.
const QStringList kMessageTexts = {
    QStringLiteral("<img src='planted'> holiday"),
    QStringLiteral("<a href='https://example.org/'>click</a> here"),
    QStringLiteral("<b>bold</b> offer"),
    QStringLiteral("Tom &amp; Jerry"),
    kLong,
    kRightToLeft,
    kOverride,
    kStrayCloser,
};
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

// What shows that one of those texts reached a reading as markup (any of
// them) or as a mnemonic (the entities only): escaped forms hold none of
// these. The reading view's own links are written <a href="link:n">, with
// double quotes; the hostile ones use single quotes.
const QStringList kEntities = {QStringLiteral("Tom &amp; Jerry"), QStringLiteral("tom&amp;jerry")};
const QStringList kMarkup = QStringList{QStringLiteral("<img"), QStringLiteral("<a href='"), QStringLiteral("<b>"),
                                        QStringLiteral("<i>")} +
                            kEntities;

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

// Walks widgets and collects every place that reads outside text as markup
// or mnemonic.
class Walk {
public:
    QStringList faults;

    void tree(QWidget &top, const QString &where)
    {
        // Hovering may rebuild parts of the window: walk what still exists.
        QList<QPointer<QWidget>> all{&top};
        for (QWidget *w : top.findChildren<QWidget *>())
            all.append(w);
        for (const QPointer<QWidget> &w : all) {
            if (!w || !w->isVisible())
                continue;
            const QString at = where + QLatin1Char('/') + QString::fromLatin1(w->metaObject()->className()) +
                               QLatin1Char('#') + w->objectName();
            widget(*w, at);
        }
        // Drawing lays the rich labels out, which is when Qt loads pictures.
        top.grab();
    }

private:
    void text(const QString &where, const QString &shown, bool asMarkup, bool asMnemonic)
    {
        if (hasOpenDirectionControl(shown))
            faults.append(where + QStringLiteral(" leaves a direction control open: ") + shown.left(160));
        for (const QString &fragment : kMarkup) {
            const bool read = asMarkup || (asMnemonic && kEntities.contains(fragment));
            if (read && shown.contains(fragment, Qt::CaseInsensitive))
                faults.append(where + QStringLiteral(": ") + shown.left(160));
        }
    }

    static bool readAsMarkup(const QLabel &label)
    {
        return label.textFormat() == Qt::RichText ||
               (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    }

    void action(QAction &a, const QString &where)
    {
        text(where + QStringLiteral(" action"), a.text(), false, true);
        text(where + QStringLiteral(" action tip"), a.toolTip(), Qt::mightBeRichText(a.toolTip()), false);
        if (QMenu *menu = a.menu()) {
            for (QAction *inner : menu->actions())
                action(*inner, where);
        }
    }

    // Hovers like the user: whatever tool tip Qt shows is walked and drawn.
    void hover(QWidget &w, const QPoint &at, const QString &where)
    {
        QHelpEvent help(QEvent::ToolTip, at, w.mapToGlobal(at));
        QApplication::sendEvent(&w, &help);
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->inherits("QTipLabel") && top->isVisible()) {
                const auto *tip = static_cast<QLabel *>(top);
                text(where + QStringLiteral(" tool tip"), tip->text(), readAsMarkup(*tip), false);
                top->grab();
            }
        }
        QToolTip::hideText();
    }

    void widget(QWidget &w, const QString &where)
    {
        if (auto *label = qobject_cast<QLabel *>(&w))
            text(where, label->text(), readAsMarkup(*label), label->buddy() != nullptr);
        if (auto *button = qobject_cast<QAbstractButton *>(&w))
            text(where, button->text(), false, true);
        for (QAction *a : w.actions())
            action(*a, where);
        if (auto *button = qobject_cast<QPushButton *>(&w); button && button->menu()) {
            for (QAction *a : button->menu()->actions())
                action(*a, where);
        }
        if (!w.toolTip().isEmpty()) {
            text(where + QStringLiteral(" tip"), w.toolTip(), Qt::mightBeRichText(w.toolTip()), false);
            hover(w, w.rect().center(), where);
        }
        if (auto *view = qobject_cast<QAbstractItemView *>(&w); view && view->model()) {
            const QAbstractItemModel &model = *view->model();
            for (int row = 0; row < model.rowCount(); ++row) {
                const QModelIndex index = model.index(row, 0);
                for (int role : {int(Qt::ToolTipRole), int(Qt::WhatsThisRole)}) {
                    const QString tip = index.data(role).toString();
                    text(where + QStringLiteral(" row tip"), tip, Qt::mightBeRichText(tip), false);
                }
                // Every part of the row, as the pointer passes over it.
                const QRect rect = view->visualRect(index);
                if (!rect.isValid() || !view->viewport()->rect().intersects(rect))
                    continue;
                for (int y : {rect.top() + 16, rect.center().y(), rect.bottom() - 12}) {
                    for (int x = rect.left() + 4; x < rect.right(); x += 12)
                        hover(*view->viewport(), QPoint(x, y), where);
                }
            }
        }
    }
};

class OutsideTextWalk : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");
        ASSERT_TRUE(picture.isValid());
        QFile planted(picture.filePath(kPicture));
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        QImage dot(4, 4, QImage::Format_RGB32);
        dot.fill(Qt::red);
        ASSERT_TRUE(dot.save(&planted, "PNG"));
        planted.close();
        watch = std::make_unique<FileWatch>(planted.fileName());
        previousFolder = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(picture.path()));
        server = std::make_unique<DovecotServer>();
        mailAccessFactory = GatewayMailAccess::factory(dovecotGatewayOptions(*server, clock));
    }

    void TearDown() override
    {
        composer.reset();
        view.reset();
        window.reset();
        if (state) {
            const std::weak_ptr<MailAccess> gateway = state->gateway();
            messages.reset();
            state.reset();
            EXPECT_TRUE(waitUntil([&] { return gateway.expired(); }));
        }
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

    // The window on the real gateway with the real dialogs.
    void openWindow()
    {
        startWorkspace();
        ASSERT_TRUE(waitUntil([&] { return state->selectedAccount().has_value() && !state->busy(); }));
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
        ASSERT_EQ(state->errorBanner(), std::nullopt);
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
    Walk walk;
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
    ASSERT_EQ(window->visibleMessages().size(), kMessageTexts.size());

    // The list, and the list in selection mode with its check boxes.
    walk.tree(*view, QStringLiteral("window"));
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    window->startSelection();
    settle();
    ASSERT_TRUE(state->selectionMode());
    walk.tree(*view, QStringLiteral("selecting"));
    state->leaveSelection();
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
    for (const MailItem &item : window->visibleMessages()) {
        runTask(window->openMessage(item));
        ASSERT_TRUE(waitUntil([&] { return state->openedMessage() && state->openedMessage()->bodyLoaded() && !state->busy(); }));
        settle();
        EXPECT_EQ(labelText("readerSubject"), closedDirectionControls(item.subject()));
        EXPECT_TRUE(kMessageTexts.contains(item.subject())) << item.subject().toStdString();
        EXPECT_EQ(labelText("attachmentName"), withoutDirectionControls(item.subject()))
            << "the attachment carries the same name, shown without direction controls";
        walk.tree(*view, QStringLiteral("reading ") + item.subject().left(20));
    }

    // The move dialog lists the hostile folders.
    const MailItem opened = *state->openedMessage();
    walkDialog<QDialog>(window->move(opened), QStringLiteral("move dialog"));

    // The folder questions: rename and delete each hostile folder.
    QList<MailFolder> hostile;
    for (const MailFolder &folder : state->folders()) {
        if (kFolderNames.contains(folder.name()))
            hostile.append(folder);
    }
    ASSERT_EQ(hostile.size(), kFolderNames.size());
    for (const MailFolder &folder : hostile) {
        walkDialog<QDialog>(window->renameFolder(folder), QStringLiteral("rename ") + folder.name().left(20));
        bool asked = false;
        whenShown<QMessageBox>([&](QMessageBox &box) {
            walk.tree(box, QStringLiteral("delete ") + folder.name().left(20));
            // The name is isolated, so an override in it cannot reverse the
            // rest of the question.
            asked = box.informativeText().contains(isolatedText(folder.name()));
            box.reject();
        });
        runTask(window->deleteEmptyFolder(folder));
        EXPECT_TRUE(asked) << "the question names the folder, isolated: " << folder.name().toStdString();
    }

    // The composer forwarding the opened message with its attachment.
    composer::GatewayComposerMail mail(std::dynamic_pointer_cast<GatewayMailAccess>(state->gateway()));
    composer::QtComposerQuestions questions(realConfirms, view.get());
    composer = std::make_unique<composer::ComposerFrame>(
        composer::ComposerInputs{local->drafts(), local->settings(), mail, questions, clock, *state->selectedAccount(),
                                 std::nullopt, opened, true},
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

} // namespace
} // namespace veltrano::test
