#include "platform/qt_file_dialogs.h"
#include "support/async_test.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace veltrano {
namespace {

// Answers the dialog that the code under test opens, from the event loop.
void answerDialog(const QString &path, bool accept)
{
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, path, accept] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            poll->deleteLater();
            poll->stop();
            if (accept)
                dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, accept ? "accept" : "reject");
            return;
        }
    });
    poll->start(5);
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
