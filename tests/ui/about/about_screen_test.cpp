// The about page and the notices pages offscreen: texts, the busy state,
// and the licence pages they open.

#include "ui/about/about_screen.h"

#include "platform/notice_registry.h"
#include "support/async_test.h"
#include "support/scripted_confirm_dialogs.h"
#include "support/scripted_file_dialogs.h"
#include "support/screenshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace veltrano::about::test {
namespace {

using veltrano::test::waitUntil;

TEST(AboutScreen, TextsBusyStateAndNotices)
{
    ScriptedFileDialogs dialogs;
    ScriptedConfirmDialogs confirms;
    QList<QWidget *> pushed;
    int popped = 0;
    // The page stack only records pushed pages and counts pops, so the test owns every pushed
    // page.
    PageStack pages{[&](QWidget *page) { pushed.append(page); }, [&] { ++popped; }};
    // The launcher is null, so the help link cannot open. The report saver asks the scripted save
    // dialog and reports whether a location was chosen.
    AboutScreen screen(AboutInputs{builtInAssets(), AttachmentExporter::attachment(dialogs), confirms, nullptr,
                                   [&]() -> QCoro::Task<bool> {
                                       auto saving = dialogs.saveFile(QStringLiteral("Save attachment"),
                                                                      QStringLiteral("r.txt"), QByteArray("r"));
                                       // A canceled dialog yields no value, so the saver returns
                                       // false.
                                       co_return (co_await std::move(saving)).has_value();
                                   }},
                       pages);
    screen.resize(480, 800);
    screen.show();
    EXPECT_TRUE(screen.findChild<QLabel *>(QStringLiteral("aboutVersion"))->text().startsWith(QStringLiteral("Version ")));
    // The error label exists only when the source list fails to decode.
    EXPECT_FALSE(screen.findChild<QLabel *>(QStringLiteral("aboutSourcesError"))) << "the built-in list decodes";

    auto *report = screen.findChild<QPushButton *>(QStringLiteral("aboutReport"));
    EXPECT_EQ(report->accessibleName(), "Report a problem");
    // The click asks the confirm dialog first. A yes, followed by a canceled save dialog, leads to
    // the "canceled" status.
    QTest::mouseClick(report, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return confirms.waiting(); }));
    confirms.answer(true);
    dialogs.cancel();
    auto *status = screen.findChild<QLabel *>(QStringLiteral("aboutStatus"));
    ASSERT_TRUE(waitUntil([&] { return status->text() == QStringLiteral("Diagnostic report canceled."); }));
    // The button is enabled again once the report attempt ends.
    EXPECT_TRUE(report->isEnabled());
    veltrano::test::saveScreenshot(screen, QStringLiteral("about"));

    // No links without a launcher: the status says so.
    QTest::mouseClick(screen.findChild<QPushButton *>(QStringLiteral("aboutHelp")), Qt::LeftButton);
    EXPECT_EQ(status->text(), "The Veltrano help site could not be opened.");

    QTest::mouseClick(screen.findChild<QPushButton *>(QStringLiteral("aboutNotices")), Qt::LeftButton);
    ASSERT_EQ(pushed.size(), 1);
    // Taken into a unique_ptr because the page stack only recorded the pointer.
    std::unique_ptr<QWidget> notices(pushed.takeFirst());
    auto *list = notices->findChild<QListWidget *>(QStringLiteral("noticesList"));
    ASSERT_TRUE(list);
    EXPECT_GT(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "Framework and platform notices");
    QTest::keyClicks(notices->findChild<QLineEdit *>(QStringLiteral("noticesFilter")), QStringLiteral("no such lib"));
    // "no such lib" matches no package, yet the framework row stays in the list.
    ASSERT_EQ(list->count(), 1) << "a filter with no match still shows the first row";
    EXPECT_EQ(list->item(0)->text(), "Framework and platform notices");

    // Registered before the row is activated, so the framework page built on activation includes
    // this text.
    NoticeRegistry::add({QStringLiteral("Test Font")}, [] { return QStringLiteral("Font licence text"); });
    Q_EMIT list->itemActivated(list->item(0));
    ASSERT_EQ(pushed.size(), 1);
    std::unique_ptr<QWidget> framework(pushed.takeFirst());
    const QString text = framework->findChild<QPlainTextEdit *>(QStringLiteral("licenceText"))->toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Qt ")));
    EXPECT_TRUE(text.contains(QStringLiteral("Font licence text")));
    // Back pops the licence page once through the stack's pop callback.
    QTest::mouseClick(framework->findChild<QWidget *>(QStringLiteral("licencePageBack")), Qt::LeftButton);
    EXPECT_EQ(popped, 1);
}

} // namespace
} // namespace veltrano::about::test
