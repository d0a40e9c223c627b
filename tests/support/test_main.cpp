// Shared main for every test executable: a QApplication (offscreen unless the
// environment says otherwise) so widget and coroutine tests share one loop.
#include "support/child_process.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (const auto exitCode = veltrano::test::runRequestedChildRole())
        return *exitCode;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
