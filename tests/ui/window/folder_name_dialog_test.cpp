#include "support/async_test.h"
#include "support/qt_printers.h"
#include "ui/window/folder_name_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace veltrano::test {
namespace {

QDialog *shownDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QStringLiteral("folderNameDialog") && widget->isVisible())
            return qobject_cast<QDialog *>(widget);
    }
    return nullptr;
}

// The dialog shows its title in itself. Enter in the field submits nothing:
// the dialog stays open until the confirm button, which answers the typed
// name trimmed, or Escape, which answers nothing.
TEST(FolderNameDialog, ShowsItsTitleAndOnlyTheConfirmButtonSubmits)
{
    const struct {
        MailWindowState::FolderNameRequest request;
        QString typed;
        bool escape;
        std::optional<QString> answer;
    } cases[] = {
        {{u"Create folder"_qs, u"Create"_qs}, u"  Holidays "_qs, false, u"Holidays"_qs},
        {{u"Rename folder"_qs, u"Rename"_qs, u"Old"_qs, 255}, u"New name"_qs, false, u"New name"_qs},
        {{u"Create folder"_qs, u"Create"_qs}, u"Cancelled"_qs, true, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        std::optional<std::optional<QString>> answer;
        // Named: the coroutine refers to the lambda's captures.
        const auto ask = [&]() -> QCoro::Task<void> { answer = co_await ui::askFolderName(c.request, nullptr); };
        auto asking = ask();
        ASSERT_TRUE(waitUntil([] { return shownDialog() != nullptr; }, 5s));
        QDialog *dialog = shownDialog();
        auto *title = dialog->findChild<QLabel *>(u"folderNameTitle"_qs);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), c.request.title);
        EXPECT_TRUE(title->isVisible());
        auto *field = dialog->findChild<QLineEdit *>(u"folderNameField"_qs);
        ASSERT_NE(field, nullptr);
        field->clear();
        QTest::keyClicks(field, c.typed);
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Enter);
        // A submission would have reached the asker through the posted
        // events.
        QCoreApplication::processEvents();
        EXPECT_FALSE(answer.has_value());
        EXPECT_TRUE(dialog->isVisible());
        if (c.escape)
            QTest::keyClick(field, Qt::Key_Escape);
        else
            dialog->findChild<QPushButton *>(u"folderNameConfirm"_qs)->click();
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 5s));
        EXPECT_EQ(*answer, c.answer);
        runTask(std::move(asking));
    }
}

} // namespace
} // namespace veltrano::test
