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

// LeakSanitizer reads these when the program ends. Only leaks made inside
// system libraries belong here, never the project's own: fontconfig keeps
// the patterns of the fonts it matched for the rest of the process (Qt asks
// it for fallback fonts when text holds characters, such as the
// bidirectional isolates, that the first font lacks) and frees none at exit.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
