/*
 * Checks that the move-folder dialog offers each folder and answers the chosen path. For each case
 * a coroutine awaits chooseMoveFolder, and the test polls the top-level widgets until the dialog
 * is visible. It then checks the window title, the title label and the option buttons, and either
 * clicks one option or rejects the dialog. Finally it waits until the coroutine has stored its
 * answer.
 */
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "ui/window/move_folder_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace veltrano::test {
namespace {

// Finds a visible top-level widget named moveFolderDialog and returns it as a QDialog, or nullptr
// while none is shown; the wait below polls this.
QDialog *shownDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QStringLiteral("moveFolderDialog") && widget->isVisible())
            return qobject_cast<QDialog *>(widget);
    }
    return nullptr;
}

// The dialog shows its title and one option per offered folder, in the
// offered order; an option answers its path, any other way out nothing.
TEST(MoveFolderDialog, OffersEachFolderUnderItsTitleAndAnswersThePickedPath)
{
    const QList<MailFolder> offered{MailFolder(u"Sent"_qs, u"Sent"_qs, u"sent"_qs, true),
                                    MailFolder(u"Work/Projects"_qs, u"Projects"_qs, QString(), true),
                                    MailFolder(u"Trash"_qs, u"Trash"_qs, u"trash"_qs, true)};
    const struct {
        const char *pick; // nullptr: closed with Escape
        std::optional<QString> answer;
    } cases[] = {{"Projects", u"Work/Projects"_qs}, {"Trash", u"Trash"_qs}, {nullptr, std::nullopt}};
    for (const auto &c : cases) {
        // Empty means the coroutine has not finished yet; a held nullopt is the dialog's answer
        // for no choice.
        std::optional<std::optional<QString>> answer;
        // Named: the coroutine refers to the lambda's captures.
        const auto choose = [&]() -> QCoro::Task<void> {
            answer = co_await ui::chooseMoveFolder(offered, nullptr, u"Move 3 messages to folder"_qs);
        };
        // Runs until the dialog is awaited; the answer is written only after the dialog closes.
        auto choosing = choose();
        ASSERT_TRUE(waitUntil([] { return shownDialog() != nullptr; }, 5s));
        QDialog *dialog = shownDialog();
        EXPECT_EQ(dialog->windowTitle(), u"Move 3 messages to folder"_qs);
        auto *title = dialog->findChild<QLabel *>(u"moveFolderTitle"_qs);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), u"Move 3 messages to folder"_qs);
        EXPECT_TRUE(title->isVisible());
        QStringList labels;
        QPushButton *picked = nullptr;
        for (QPushButton *option : dialog->findChildren<QPushButton *>(u"moveFolderOption"_qs)) {
            labels.append(option->text());
            // For the Escape case pick is null, so picked stays null and the dialog is rejected
            // below.
            if (c.pick && option->text() == QLatin1String(c.pick))
                picked = option;
        }
        // Options must match the offered order, showing display names rather than paths.
        EXPECT_EQ(labels, (QStringList{u"Sent"_qs, u"Projects"_qs, u"Trash"_qs}));
        if (picked)
            picked->click();
        else
            dialog->reject();
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 5s)) << (c.pick ? c.pick : "escape");
        EXPECT_EQ(*answer, c.answer) << (c.pick ? c.pick : "escape");
    }
}

} // namespace
} // namespace veltrano::test
