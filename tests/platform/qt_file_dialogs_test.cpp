/*
 * Drives the widget-based file dialogs end to end. Before each dialog opens, answerDialog or
 * record registers a hook that acts on the next QFileDialog from the event loop, while runTask
 * waits for the coroutine that opened it. The tests check that saving writes the given bytes to
 * the chosen path and returns that path, that opening reads them back with the file's name, that
 * cancelling yields an empty result, and that both dialogs start in the home folder even when the
 * working directory lies elsewhere.
 */
#include "platform/qt_file_dialogs.h"
#include "support/async_test.h"
#include "support/when_shown.h"

#include <QDir>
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
        // Called by name through the meta-object system, so the dialog closes through its own
        // accept or reject slot, as a button press would.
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

// Both dialogs start in the user's home folder, wherever the program was
// started from.
TEST(QtFileDialogs, StartInTheHomeFolder)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString started = QDir::currentPath();
    // Moves the working directory away, so a dialog that started there would record a folder other
    // than home.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    QtFileDialogs dialogs;
    QStringList shownIn;
    const auto record = [&shownIn] {
        test::whenShown<QFileDialog>([&shownIn](QFileDialog &dialog) {
            shownIn.append(dialog.directory().absolutePath());
            QMetaObject::invokeMethod(&dialog, "reject");
        });
    };
    record();
    EXPECT_FALSE(test::runTask(dialogs.openFile(QStringLiteral("Open"))));
    record();
    EXPECT_FALSE(test::runTask(dialogs.saveFile(QStringLiteral("Save"), QStringLiteral("a.txt"), "x")));
    QDir::setCurrent(started);
    const QString home = QDir(QDir::homePath()).absolutePath();
    EXPECT_EQ(shownIn, QStringList({home, home}));
}

} // namespace
} // namespace veltrano
