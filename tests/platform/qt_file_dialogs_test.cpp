#include "platform/qt_file_dialogs.h"
#include "support/async_test.h"
#include "support/when_shown.h"

#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrano {
namespace {

// Answers the dialog that the code under test opens, from the event loop.
void answerDialog(const QString &path, bool accept)
{
    test::whenShown<QFileDialog>([path, accept](QFileDialog &dialog) {
        if (accept)
            dialog.selectFile(path);
        QMetaObject::invokeMethod(&dialog, accept ? "accept" : "reject");
    });
}

TEST(QtFileDialogs, OpensAndSavesThroughTheWidgetDialog)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QtFileDialogs dialogs;

    const QString target = dir.filePath(QStringLiteral("saved.txt"));
    answerDialog(target, true);
    EXPECT_EQ(test::runTask(dialogs.saveFile(QStringLiteral("Save"), QStringLiteral("saved.txt"), "hello")), target);
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("hello"));

    answerDialog(target, true);
    auto opened = test::runTask(dialogs.openFile(QStringLiteral("Open")));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->name, QStringLiteral("saved.txt"));
    EXPECT_EQ(opened->content->readAll(), QByteArray("hello"));

    answerDialog(QString(), false);
    EXPECT_FALSE(test::runTask(dialogs.openFile(QStringLiteral("Open"))));
}

} // namespace
} // namespace veltrano
