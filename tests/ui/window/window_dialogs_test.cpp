// The window's small dialogs open over the window they belong to: the main
// window, or the composer for the composer's own questions. Each is
// transient for that window, which is what a window manager places and
// stacks it by, and Qt centres it over that window. The offscreen platform
// (and an X server without a window manager) keeps the position Qt asks for,
// so the dialog's geometry is checked as well.

#include "window_fixture.h"

#include "../composer/composer_fixture.h"
#include "support/qt_printers.h"
#include "ui/composer/show_composer.h"
#include "ui/confirm_dialogs_over.h"
#include "ui/qt_confirm_dialogs.h"
#include "ui/window/folder_name_dialog.h"
#include "ui/window/move_folder_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <vector>

namespace veltrano::test {
namespace {

using WindowDialogsTest = WindowFixture;

template <typename T> QCoro::Task<void> ended(QCoro::Task<T> task) { co_await std::move(task); }

QDialog *shownDialog(const QString &name)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible())
            return qobject_cast<QDialog *>(widget);
    }
    return nullptr;
}

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The screen as a person sees it: the window, and the dialog where it
// stands.
void saveScreen(QWidget &window, QDialog &dialog, const QString &name)
{
    QImage screen(window.screen()->geometry().size(), QImage::Format_RGB32);
    screen.fill(QColor(0x30, 0x30, 0x30));
    QPainter painter(&screen);
    painter.drawPixmap(window.geometry().topLeft(), window.grab());
    painter.drawPixmap(dialog.geometry().topLeft(), dialog.grab());
    painter.end();
    const QString folder = QStringLiteral(VELTRANO_BINARY_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(screen.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
}

TEST_F(WindowDialogsTest, EachDialogOpensOverTheWindowItBelongsTo)
{
    // Narrow (the composer covers it as a page) and right of the screen's
    // centre, so a dialog centred on the screen stands beside the window.
    show({withBody(header("INBOX", 1000), QStringLiteral("Preview"))}, 360, 560);
    const QRect screen = view->screen()->availableGeometry();
    view->move(screen.center().x() + 30, screen.top() + 20);
    settle();
    ASSERT_FALSE(view->geometry().contains(screen.center()))
        << rectText(view->geometry()).toStdString() << " on " << rectText(screen).toStdString();

    // The window's pieces with the real dialogs, wired as the workspace
    // wires them.
    QtConfirmDialogs dialogs;
    ConfirmDialogsOver overWindow(dialogs, view.get());
    MailWindowState asking(MailWindowState::Inputs{
        .workspace = *state,
        .access = messages,
        .confirms = overWindow,
        .files = files,
        .chooseFolder = [this](QList<MailFolder> candidates, QString title) {
            return ui::chooseMoveFolder(std::move(candidates), view.get(), std::move(title));
        },
        .askFolderName = [this](MailWindowState::FolderNameRequest request) {
            return ui::askFolderName(std::move(request), view.get());
        },
    });
    composer::test::FakeMail mail;
    composer::QtComposerQuestions questions(dialogs, view.get());
    QPointer<composer::ComposerFrame> frame;
    std::vector<QCoro::Task<void>> flows;

    const struct {
        const char *title;
        const char *name;
        // Starts what asks; gives the window the dialog belongs to.
        std::function<QWidget *()> open;
        // The button that answers it; none: closed otherwise.
        const char *answer;
    } cases[] = {
        {"Create folder", "folderNameDialog", [&] {
             flows.push_back(asking.folderActions().newFolder());
             return view.get();
         }, "Cancel"},
        {"Move to folder", "moveFolderDialog", [&] {
             flows.push_back(asking.messageActions().move(*loaded(1000)));
             return view.get();
         }, nullptr},
        {"Empty Trash?", "confirmDialog", [&]() -> QWidget * {
             runTask(asking.chooseFolder(QStringLiteral("Trash")));
             settle();
             flows.push_back(asking.folderActions().emptyTrash());
             return view.get();
         }, "Cancel"},
        {"Delete draft?", "confirmDialog", [&]() -> QWidget * {
             flows.push_back(ended(composer::showComposer(
                 view.get(), composer::ComposerInputs{local->drafts(), store(), mail, questions, clock, a1}, dialogs)));
             settle();
             frame = view->findChild<composer::ComposerFrame *>();
             if (!frame)
                 return nullptr;
             flows.push_back(frame->state().discard());
             return frame;
         }, "Keep draft"},
        // The composer stays after "Keep draft"; this closes it.
        {"Save this message as a draft?", "composerCloseQuestion", [&]() -> QWidget * {
             if (!frame)
                 return nullptr;
             frame->state().setBody(QStringLiteral("typed"));
             frame->reject();
             return frame;
         }, "Don't save"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        QWidget *owner = c.open();
        ASSERT_NE(owner, nullptr);
        QDialog *dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = shownDialog(QLatin1String(c.name))) != nullptr; }));
        settle();
        EXPECT_EQ(dialog->windowTitle(), QLatin1String(c.title));
        ASSERT_NE(dialog->windowHandle(), nullptr);
        EXPECT_EQ(dialog->windowHandle()->transientParent(), owner->windowHandle());
        EXPECT_TRUE(owner->geometry().contains(dialog->geometry().center()))
            << "the dialog at " << rectText(dialog->geometry()).toStdString() << ", its window at "
            << rectText(owner->geometry()).toStdString();
        saveScreen(*owner, *dialog, QStringLiteral("window-dialog-") + QString::number(&c - cases));

        QAbstractButton *answer = nullptr;
        for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
            if (c.answer && button->text() == QLatin1String(c.answer))
                answer = button;
        }
        if (c.answer) {
            ASSERT_NE(answer, nullptr) << c.answer;
            answer->click();
        } else {
            dialog->reject();
        }
        ASSERT_TRUE(waitUntil([&] { return !shownDialog(QLatin1String(c.name)); }));
        settle();
    }
    for (QCoro::Task<void> &flow : flows)
        runTask(std::move(flow));
    EXPECT_TRUE(waitUntil([&] { return !frame; })) << "the composer did not close";
}

} // namespace
} // namespace veltrano::test
