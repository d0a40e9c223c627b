// Every screen of the application as a person meets it: the real start-up on
// the demo mailbox, each screen opened through the window's own doors, in
// light and dark mode, in a wide (1366 × 800) and a narrow (600 × 800)
// window. Each screen is saved as a PNG in <build>/screenshots/screens/ (a
// dialog at its own size, a page at the window's) and sampled: its
// background and its title's text must be colours of the window theme, so a
// screen that keeps the toolkit's own grey, or a colour of its own, fails.
// The list and a message are saved once more in a picture palette.

#include "demo_mailbox.h"
#include "demo_rig.h"

#include "data/settings/appearance_preferences.h"
#include "main/startup.h"
#include "mail/access/gateway_mail_access.h"
#include "platform/fixed_app_paths.h"
#include "support/async_test.h"
#include "support/memory_secure_store.h"
#include "support/required_rig.h"
#include "support/test_host.h"
#include "ui/mail_workspace.h"
#include "ui/provider_drafts/provider_draft_conflicts_screen.h"
#include "ui/search/mail_search_screen.h"
#include "ui/theme/window_theme.h"
#include "ui/window/list_column.h"
#include "ui/window/mail_window.h"
#include "ui/window/message_list_view.h"

#include "core/async/spawn.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <map>

using namespace std::chrono_literals;

namespace veltrano::demo {
namespace {

using test::runTask;
using test::drainPostedEvents;
using test::waitUntil;

const QString kFolder = QStringLiteral(VELTRANO_BINARY_DIR "/screenshots/screens");

int distance(const QColor &a, const QColor &b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// The colour most pixels of the image have.
QColor dominantColor(const QImage &image)
{
    std::map<QRgb, int> counts;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); y += 2) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); x += 2)
            ++counts[line[x] | 0xFF000000u];
    }
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto &a, const auto &b) { return a.second < b.second; });
    return most == counts.end() ? QColor() : QColor::fromRgb(most->first);
}

// The pixel of the image closest to `wanted`.
int closest(const QImage &image, const QColor &wanted)
{
    int best = 255;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            best = std::min(best, distance(QColor::fromRgb(line[x]), wanted));
    }
    return best;
}

// The screen's title: the visible label with text in the largest font.
QLabel *titleOf(QWidget *screen)
{
    QLabel *title = nullptr;
    for (QLabel *label : screen->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(screen) || label->text().trimmed().isEmpty() || label->width() < 8)
            continue;
        if (!title || label->font().pointSizeF() > title->font().pointSizeF() ||
            label->font().pixelSize() > title->font().pixelSize())
            title = label;
    }
    return title;
}

QWidget *shownWidget(const QString &name)
{
    for (QWidget *widget : QApplication::allWidgets()) {
        if (widget->objectName() == name && widget->isVisible())
            return widget;
    }
    return nullptr;
}

class ScreensScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELTRANO_REQUIRE_RIG(DemoRig::isInstalled(), "dovecot or aiosmtpd is not installed");
        QDir(kFolder).removeRecursively();
        QDir().mkpath(kFolder);
        rig = std::make_unique<DemoRig>();
        const DemoMailbox mailbox(QString::fromUtf16(DemoRig::kAddress),
                                  QDateTime(QDate(2026, 12, 8), QTime(9, 30), QTimeZone::utc()));
        mailbox.seed(rig->imap(), QString::fromUtf16(DemoRig::kUser));
        DemoRig::trustCertificates();
        runTask(DemoRig::writeAccount(secureStore, rig->account()));
        paths = std::make_unique<FixedAppPaths>(dir.filePath(QStringLiteral("support")));
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("hostWindow"));
        window->resize(1366, 800);
        host = std::make_unique<test::TestHost>(window.get(), &secureStore);
        auto *startup = new Startup(*host, StartupOptions{.paths = paths.get()});
        window->show();
        runTask(startup->run());
        workspace = qobject_cast<MailWorkspace *>(startup->shell().root());
        ASSERT_NE(workspace, nullptr) << "start-up did not reach the workspace";
        mailWindow = workspace->findChild<ui::MailWindow *>();
        ASSERT_NE(mailWindow, nullptr);
        ASSERT_TRUE(waitUntil([this] { return workspace->state().mailboxView().messages().size() >= 20; }, 30s))
            << "the demo inbox did not load";
    }

    void TearDown() override
    {
        // The workspace's last work ends before its window goes.
        if (workspace)
            waitUntil([this] { return !workspace->state().busy(); }, 10s);
        window.reset();
        host.reset();
        EXPECT_TRUE(drainPostedEvents());
    }

    void setMode(bool dark, int width)
    {
        DeviceAppearance appearance;
        appearance.dark = dark;
        saveDeviceAppearance(workspace->settings(), appearance);
        workspace->state().redraw();
        window->resize(width, 800);
        settle();
        theme = windowTheme(appearance);
        suffix = QStringLiteral("-%1-%2").arg(dark ? QStringLiteral("dark") : QStringLiteral("light")).arg(width);
    }

    // Delivers the redraws and layouts queued, and what they queued in turn.
    // (A screen may be shown from inside a workspace run, which stays busy
    // until it closes: the callers wait for the run where they mean it.)
    static void settle() { EXPECT_TRUE(drainPostedEvents(20s)); }

    // Waits for the screen with this object name to be shown.
    QWidget *await(const QString &name, std::chrono::milliseconds deadline = 20s)
    {
        QWidget *found = nullptr;
        waitUntil([&] { return (found = shownWidget(name)) != nullptr; }, deadline);
        EXPECT_NE(found, nullptr) << name.toStdString() << suffix.toStdString() << " was not shown";
        if (found)
            settle();
        return found;
    }

    void click(QWidget *screen, const QString &button)
    {
        if (!screen)
            return;
        auto *found = screen->findChild<QAbstractButton *>(button);
        ASSERT_NE(found, nullptr) << button.toStdString();
        found->click();
        settle();
    }

    // Closes the dialog and waits until the code that opened it has gone on.
    static void closeDialog(QWidget *screen)
    {
        const QPointer<QWidget> closing(screen);
        if (auto *dialog = qobject_cast<QDialog *>(screen))
            dialog->reject();
        waitUntil([&] { return !closing || !closing->isVisible(); }, 10s);
        settle();
    }

    // Saves the window the screen is in and checks its colours; `over`, a
    // dialog open over that window, is drawn where it stands, as the user
    // sees the window behind it.
    void look(const QString &name, QWidget *screen, QWidget *over = nullptr)
    {
        if (!screen)
            return;
        QWidget *shown = screen->window();
        QImage image = shown->grab().toImage();
        if (over) {
            QPainter painter(&image);
            painter.drawPixmap(shown->mapFromGlobal(over->mapToGlobal(QPoint(0, 0))), over->grab());
        }
        const QString file = kFolder + QLatin1Char('/') + name + suffix + QStringLiteral(".png");
        EXPECT_TRUE(image.save(file)) << file.toStdString();
        const std::string where = (name + suffix).toStdString();

        const QPalette colors = widgetPalette(theme);
        const QList<QColor> backgrounds{theme.pageBackground, colors.color(QPalette::Base),
                                        colors.color(QPalette::AlternateBase), theme.palette.navigation};
        const QColor background = dominantColor(image);
        const bool themed = std::any_of(backgrounds.begin(), backgrounds.end(),
                                        [&](const QColor &c) { return distance(c, background) <= 3; });
        EXPECT_TRUE(themed) << where << ": background " << background.name().toStdString() << ", theme page "
                            << theme.pageBackground.name().toStdString();

        QLabel *title = titleOf(screen);
        ASSERT_NE(title, nullptr) << where << ": no text shown";
        const QImage text = title->grab().toImage();
        const QColor expected = title->palette().color(title->foregroundRole());
        EXPECT_LE(distance(expected, colors.color(QPalette::WindowText)), 3)
            << where << ": \"" << title->text().toStdString() << "\" is drawn in " << expected.name().toStdString();
        EXPECT_LE(closest(text, colors.color(QPalette::WindowText)), 40)
            << where << ": no pixel of \"" << title->text().toStdString() << "\" is in the theme's text colour";
    }

    // Saves the window the screen is in without checking its colours: a
    // picture palette's window is the picture under a tint.
    void save(const QString &name, QWidget *screen)
    {
        const QString file = kFolder + QLatin1Char('/') + name + suffix + QStringLiteral(".png");
        EXPECT_TRUE(screen->window()->grab().save(file)) << file.toStdString();
    }

    const MailItem *message(const QString &subject) const
    {
        for (const MailItem &item : workspace->state().mailboxView().messages()) {
            if (item.subject() == subject)
                return &item;
        }
        return nullptr;
    }

    // Opens the composer, and closes it after typing when `typed` is set, so
    // that it asks whether to save the draft. What was typed is saved first,
    // and the composer is seen again with the line saying so ("-saved").
    void composer(const QString &name, ui::ComposeRequest request, const QString &typed = {})
    {
        mailWindow->doors().compose(std::move(request));
        QWidget *frame = await(QStringLiteral("composerFrame"));
        look(name, frame);
        if (frame && !typed.isEmpty()) {
            auto *body = frame->findChild<QPlainTextEdit *>();
            ASSERT_NE(body, nullptr);
            body->setFocus();
            QTest::keyClicks(body, typed);
            click(frame, QStringLiteral("composerSaveDraft"));
            auto *status = frame->findChild<QLabel *>(QStringLiteral("composerStatus"));
            ASSERT_NE(status, nullptr);
            EXPECT_TRUE(waitUntil([status] { return status->isVisible() && status->text().startsWith(u"Draft saved"); },
                                  20s))
                << name.toStdString() << suffix.toStdString() << ": " << status->text().toStdString();
            settle();
            look(name + QStringLiteral("-saved"), frame);
        }
        closeDialog(frame);
        if (!typed.isEmpty()) {
            QWidget *question = await(QStringLiteral("composerCloseQuestion"));
            ASSERT_NE(question, nullptr);
            look(QStringLiteral("draft-question"), question);
            for (QAbstractButton *button : question->findChildren<QAbstractButton *>()) {
                if (button->text() == QStringLiteral("Don't save"))
                    button->click();
            }
            settle();
        }
        EXPECT_TRUE(waitUntil([] { return !shownWidget(QStringLiteral("composerFrame")); }, 10s)) << name.toStdString();
    }

    QTemporaryDir dir;
    MemorySecureStore secureStore;
    std::unique_ptr<DemoRig> rig;
    std::unique_ptr<FixedAppPaths> paths;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<test::TestHost> host;
    MailWorkspace *workspace = nullptr;
    ui::MailWindow *mailWindow = nullptr;
    WindowTheme theme;
    QString suffix;
};

TEST_F(ScreensScreenshotTest, EveryScreenIsDrawnInTheWindowTheme)
{
    const MailItem *bike = message(QStringLiteral("Re: Bike trip in May"));
    ASSERT_NE(bike, nullptr);
    runTask(workspace->windowState().messageReader().openMessage(*bike));
    const MailItem opened = *workspace->state().workspaceReading().openedMessage();
    const ClientAccount account = *workspace->state().workspaceAccounts().selected();

    for (const bool dark : {false, true}) {
        for (const int width : {1366, 600}) {
            setMode(dark, width);
            // The message opened in the wide window fills the narrow one.
            ASSERT_TRUE(workspace->state().workspaceReading().openedMessage());
            look(QStringLiteral("main-window"), mailWindow);
            for (const QString &name : {QStringLiteral("readerActionBar"), QStringLiteral("readerReplyButton")})
                EXPECT_NE(shownWidget(name), nullptr) << name.toStdString() << suffix.toStdString();

            composer(QStringLiteral("composer-new"), {}, QStringLiteral("See you soon"));
            composer(QStringLiteral("composer-reply"), {.reply = opened});
            composer(QStringLiteral("composer-forward"), {.reply = opened, .forward = true});

            async::spawn(workspace->windowState().messageActions().move(opened));
            QWidget *move = await(QStringLiteral("moveFolderDialog"));
            look(QStringLiteral("move-dialog"), move);
            closeDialog(move);

            mailWindow->doors().addAccount();
            QWidget *setup = await(QStringLiteral("accountSetupFrame"));
            look(QStringLiteral("account-setup"), setup);
            click(setup, QStringLiteral("account-cancel"));

            mailWindow->doors().settings();
            QWidget *settings = await(QStringLiteral("settingsDialog"));
            look(QStringLiteral("settings"), settings);
            click(settings, QStringLiteral("deviceStorage"));
            QWidget *storage = await(QStringLiteral("storage"));
            look(QStringLiteral("storage"), storage);
            click(storage, QStringLiteral("storageBack"));
            click(settings, QStringLiteral("cancel"));
            ASSERT_TRUE(waitUntil([this] { return !workspace->state().modalFlowOpen(); }, 10s));

            mailWindow->doors().about();
            QWidget *about = await(QStringLiteral("about"));
            look(QStringLiteral("about"), about);
            click(about, QStringLiteral("aboutPageBack"));

            mailWindow->doors().accountBackup();
            QWidget *backup = await(QStringLiteral("accountBackupScreen"));
            look(QStringLiteral("backup"), backup);
            click(backup, QStringLiteral("backButton"));
            ASSERT_TRUE(waitUntil([this] { return !workspace->state().modalFlowOpen(); }, 10s));

            // The key screen comes first while this device has no mailbox
            // key; the hub reaches it again.
            mailWindow->doors().signatureSync();
            waitUntil([] { return shownWidget(QStringLiteral("hubPage")) || shownWidget(QStringLiteral("keyScreenPage")); },
                      30s);
            if (QWidget *first = shownWidget(QStringLiteral("keyScreenPage"))) {
                if (auto *setUp = first->findChild<QAbstractButton *>(QStringLiteral("setUpButton")))
                    setUp->click();
                ASSERT_TRUE(waitUntil([] { return shownWidget(QStringLiteral("continueButton")) != nullptr; }, 30s))
                    << "the mailbox key was not set up" << suffix.toStdString();
                click(first, QStringLiteral("continueButton"));
            }
            QWidget *hub = await(QStringLiteral("hubPage"), 30s);
            ASSERT_NE(hub, nullptr);
            look(QStringLiteral("sync-hub"), hub);
            click(hub, QStringLiteral("keyEntry"));
            ASSERT_TRUE(waitUntil([] { return shownWidget(QStringLiteral("continueButton")) != nullptr; }, 30s));
            QWidget *key = await(QStringLiteral("keyScreenPage"));
            look(QStringLiteral("key"), key);
            // The QR dialog, and the key screen behind it while it is open.
            click(key, QStringLiteral("shareButton"));
            QWidget *qr = await(QStringLiteral("qrDialog"));
            look(QStringLiteral("key-qr"), qr);
            look(QStringLiteral("key-under-qr"), key, qr);
            closeDialog(qr);
            click(key, QStringLiteral("backupButton"));
            QWidget *keyBackup = await(QStringLiteral("keyBackupPage"));
            look(QStringLiteral("key-backup"), keyBackup);
            closeDialog(keyBackup);
            closeDialog(key);
            click(hub, QStringLiteral("senderNameEntry"));
            QWidget *sync = await(QStringLiteral("syncPageFrame"));
            look(QStringLiteral("sync-sender-name"), sync);
            closeDialog(sync);
            closeDialog(hub);
            ASSERT_TRUE(waitUntil([this] { return !workspace->state().modalFlowOpen(); }, 10s));

            auto access = std::dynamic_pointer_cast<GatewayMailAccess>(workspace->state().gateway());
            ASSERT_NE(access, nullptr);
            async::spawn(provider_drafts::showProviderDraftConflicts(
                workspace, account, {QStringLiteral("draft-1")}, workspace->drafts(), access->gateway()));
            QWidget *review = await(QStringLiteral("providerDraftConflicts"));
            // It shows its heading once the drafts are read.
            waitUntil([] {
                auto *heading = qobject_cast<QLabel *>(shownWidget(QStringLiteral("conflictHeading")));
                return heading && !heading->text().isEmpty();
            }, 20s);
            settle();
            look(QStringLiteral("conflict-review"), review);
            closeDialog(review);

            mailWindow->doors().onlineSearch(QStringLiteral("trip"));
            QWidget *search = await(QStringLiteral("mailSearch"));
            if (auto *screen = qobject_cast<search::MailSearchScreen *>(search))
                EXPECT_TRUE(waitUntil([screen] { return !screen->state().busy(); }, 20s));
            settle();
            look(QStringLiteral("search"), search);
            click(search, QStringLiteral("searchBack"));

            // A folder without mail, made here through "New folder" (whose
            // dialog is a screen too, shown in every mode and confirmed in
            // the first), then back to the inbox and the message.
            mailWindow->doors().newFolder();
            QWidget *naming = await(QStringLiteral("folderNameDialog"));
            ASSERT_NE(naming, nullptr);
            naming->findChild<QLineEdit *>(QStringLiteral("folderNameField"))->setText(QStringLiteral("Holidays"));
            settle();
            look(QStringLiteral("new-folder"), naming);
            if (dark || width != 1366) {
                closeDialog(naming);
            } else {
                click(naming, QStringLiteral("folderNameConfirm"));
                ASSERT_TRUE(waitUntil(
                    [this] {
                        const QList<MailFolder> &folders = workspace->state().mailboxView().folders();
                        return !workspace->state().busy() &&
                               std::any_of(folders.begin(), folders.end(),
                                           [](const MailFolder &f) { return f.path() == QStringLiteral("Holidays"); });
                    },
                    20s));
            }
            runTask(workspace->windowState().chooseFolder(QStringLiteral("Holidays")));
            waitUntil([this] { return !workspace->state().busy(); }, 20s);
            settle();
            look(QStringLiteral("empty-folder"), mailWindow);
            runTask(workspace->windowState().chooseFolder(QStringLiteral("INBOX")));
            ASSERT_TRUE(waitUntil([this] { return workspace->state().mailboxView().messages().size() >= 20; }, 20s));

            // The list as a person scrolls it: the narrow window's floating
            // button covers none of its last row.
            ASSERT_FALSE(workspace->state().workspaceReading().openedMessage());
            QScrollBar *scroll = mailWindow->listColumn().list().verticalScrollBar();
            look(QStringLiteral("message-list"), mailWindow);
            scroll->setValue(scroll->maximum());
            settle();
            look(QStringLiteral("message-list-end"), mailWindow);
            scroll->setValue(0);

            // The Unread filter chosen: its chip filled, the others outlined.
            click(mailWindow, QStringLiteral("chipUnread"));
            look(QStringLiteral("message-list-unread"), mailWindow);

            // The inbox chosen in "garnet_glow", whose selection is the
            // accent's gold, and so is the chosen chip in dark mode; the
            // narrow window shows the sidebar in its drawer, first in the
            // default palette. A folder chosen there closes the drawer.
            const bool narrow = !mailWindow->wide();
            if (narrow) {
                click(mailWindow, QStringLiteral("drawerButton"));
                ASSERT_NE(await(QStringLiteral("drawer")), nullptr);
                save(QStringLiteral("drawer"), mailWindow);
            }
            saveAccountAppearance(workspace->settings(), account.id(), QStringLiteral("garnet_glow"), 0.55);
            workspace->state().redraw();
            settle();
            save(QStringLiteral("inbox-garnet-glow"), mailWindow);
            if (narrow) {
                QWidget *drawer = shownWidget(QStringLiteral("drawer"));
                ASSERT_NE(drawer, nullptr);
                for (QPushButton *tile : drawer->findChildren<QPushButton *>(QStringLiteral("folderTile"))) {
                    if (tile->property("path") == QStringLiteral("INBOX"))
                        tile->click();
                }
                EXPECT_TRUE(waitUntil([] { return !shownWidget(QStringLiteral("drawer")); }, 10s));
                ASSERT_TRUE(waitUntil(
                    [this] {
                        return !workspace->state().busy() && workspace->state().mailboxView().messages().size() >= 20;
                    },
                    20s));
            }
            clearAccountAppearance(workspace->settings(), account.id());
            workspace->state().redraw();
            settle();
            click(mailWindow, QStringLiteral("chipAll"));

            // A picture palette, switched to while the window shows, with
            // the list and then a message of a conversation.
            saveAccountAppearance(workspace->settings(), account.id(), QStringLiteral("lakeside"), 0.55);
            workspace->state().redraw();
            settle();
            save(QStringLiteral("message-list-lakeside"), mailWindow);
            runTask(workspace->windowState().messageReader().openMessage(opened));
            settle();
            save(QStringLiteral("main-window-lakeside"), mailWindow);
            clearAccountAppearance(workspace->settings(), account.id());
            workspace->state().redraw();
            settle();
        }
    }
}

} // namespace
} // namespace veltrano::demo
