/*
 * Drives QtConfirmDialogs::confirm through four ways of closing its message box and checks the
 * answer each one gives. Before each call, answerBox arms a handler that checks the box's title
 * and informative text and then performs the case's action; runTask then waits for the answer.
 * Buttons are found by their object names, and their labels must match the request.
 */
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/when_shown.h"
#include "ui/qt_confirm_dialogs.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace veltrano::test {
namespace {

// Acts on the message box the code under test opens, after checking what
// it shows.
void answerBox(std::function<void(QMessageBox &)> act)
{
    // Registered before confirm is called, so the handler is in place when the box opens.
    whenShown<QMessageBox>([act](QMessageBox &box) {
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Reset local copy?"));
        EXPECT_EQ(box.informativeText(), QStringLiteral("Everything goes."));
        act(box);
    });
}

TEST(QtConfirmDialogs, TheTwoActionsAnswerYesAndNoAndEscapeCancels)
{
    QtConfirmDialogs dialogs;
    // From the checks: title, informative text, cancel label, then confirm label.
    const ConfirmRequest request{QStringLiteral("Reset local copy?"), QStringLiteral("Everything goes."),
                                 QStringLiteral("Cancel"), QStringLiteral("Archive and reset")};
    const struct {
        const char *what;
        std::function<void(QMessageBox &)> act;
        // true for confirm, false for cancel or Escape, and no value when the box is closed
        // without either button.
        std::optional<bool> expected;
    } cases[] = {
        {"confirm", [](QMessageBox &box) {
             auto *button = box.findChild<QPushButton *>(QStringLiteral("confirmDialogConfirm"));
             EXPECT_EQ(button->text(), QStringLiteral("Archive and reset"));
             button->click();
         }, true},
        {"cancel", [](QMessageBox &box) {
             auto *button = box.findChild<QPushButton *>(QStringLiteral("confirmDialogCancel"));
             EXPECT_EQ(button->text(), QStringLiteral("Cancel"));
             button->click();
         }, false},
        {"escape", [](QMessageBox &box) { QTest::keyClick(&box, Qt::Key_Escape); }, false},
        {"closed otherwise", [](QMessageBox &box) { box.done(QDialog::Rejected); }, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        answerBox(c.act);
        // No parent widget is given.
        EXPECT_EQ(runTask(dialogs.confirm(request, nullptr)), c.expected);
    }
}

} // namespace
} // namespace veltrano::test
