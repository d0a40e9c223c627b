// scripts/install-desktop-entry (run by scripts/run) in a private home: the
// entry it installs passes desktop-file-validate, xdg-mime names it as the
// handler of veltrano: links, and its Exec line starts the program with the
// link, also from a folder whose name needs quoting.
#include "desktop_entry.h"

#include "support/required_rig.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

namespace veltrano::runner {
namespace {

const QString kScript = QStringLiteral(VELTRANO_TEST_SOURCE_DIR "/../scripts/install-desktop-entry");

bool installed(const char *program) { return !QStandardPaths::findExecutable(QLatin1String(program)).isEmpty(); }

class DesktopEntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *program : {"desktop-file-validate", "update-desktop-database", "xdg-mime", "xdg-open"})
            VELTRANO_REQUIRE_RIG(installed(program), program << " is not installed (scripts/install-deps installs it)");
        ASSERT_TRUE(home.isValid());
    }

    // Runs `program` with `arguments` in the private home, with no desktop
    // session named (and a display only when asked: xdg-open hands links to
    // their handlers only then); its exit code and standard output.
    std::pair<int, QString> exec(const QString &program, const QStringList &arguments, bool display = false)
    {
        QProcess process;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        environment.insert(QStringLiteral("HOME"), home.path());
        if (display)
            environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":none"));
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
            return {-1, QString()};
        if (process.exitCode() != 0)
            std::fprintf(stderr, "%s: %s", qPrintable(program), process.readAllStandardError().constData());
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
    }
    // Its standard output, or nothing when it failed.
    std::optional<QString> run(const QString &program, const QStringList &arguments, bool display = false)
    {
        auto [code, output] = exec(program, arguments, display);
        if (code != 0)
            return std::nullopt;
        return output;
    }
    // A stand-in program that prints its arguments, in `folder`.
    QString program(const QString &folder)
    {
        EXPECT_TRUE(QDir(home.path()).mkpath(folder));
        const QString path = QDir(home.filePath(folder)).filePath(QStringLiteral("veltrano"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nfor a in \"$@\"; do printf 'argument [%s]\\n' \"$a\"; done\n");
        file.close();
        file.setPermissions(file.permissions() | QFile::ExeOwner);
        return path;
    }
    QString entryPath() const
    {
        return home.filePath(QStringLiteral(".local/share/applications/") + desktopEntryId());
    }
    QString entry() const
    {
        QFile file(entryPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir home;
};

TEST_F(DesktopEntryTest, TheInstalledEntryIsValidAndTheDefaultHandlerOfTheScheme)
{
    const QString path = program(QStringLiteral("build"));
    ASSERT_TRUE(run(QStringLiteral("bash"), {kScript, path}));
    ASSERT_TRUE(QFile::exists(entryPath()));
    EXPECT_TRUE(run(QStringLiteral("desktop-file-validate"), {entryPath()}));
    EXPECT_EQ(run(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                               QStringLiteral("x-scheme-handler/veltrano")}),
              desktopEntryId() + QLatin1Char('\n'));
    const QString text = entry();
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=") + path + QStringLiteral(" %u\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nMimeType=x-scheme-handler/veltrano;\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nStartupWMClass=") + QLatin1String(kDesktopEntryName) + u'\n'));
    // A link opened the way the desktop opens it reaches the program whole.
    const QString link = QStringLiteral("veltrano://oauth/microsoft?code=M.c&state=s$x y");
    EXPECT_EQ(run(QStringLiteral("xdg-open"), {link}, true), QStringLiteral("argument [") + link + "]\n");

    // Installing again (the next scripts/run) replaces the entry.
    const QString moved = program(QStringLiteral("moved"));
    ASSERT_TRUE(run(QStringLiteral("bash"), {kScript, moved}));
    EXPECT_TRUE(entry().contains(QStringLiteral("\nExec=") + moved + QStringLiteral(" %u\n")));
}

// Exec quoting of the desktop entry format: the path in double
// quotes, its ", `, $ and \ escaped, % doubled, then the string value's own
// escaping of backslashes.
TEST_F(DesktopEntryTest, AFolderNameWithReservedCharactersIsQuoted)
{
    const QString path = program(QStringLiteral("my build $HOME `x` \"q\" 100% \\b"));
    ASSERT_TRUE(run(QStringLiteral("bash"), {kScript, path}));
    EXPECT_TRUE(run(QStringLiteral("desktop-file-validate"), {entryPath()}));
    const QString folder = home.path();
    EXPECT_TRUE(entry().contains(QStringLiteral("\nExec=\"") + folder +
                                 QStringLiteral("/my build \\\\$HOME \\\\`x\\\\` \\\\\"q\\\\\" 100%% \\\\\\\\b/veltrano\" %u\n")))
        << entry().toStdString();
}

TEST_F(DesktopEntryTest, RefusesWhatIsNoProgram)
{
    for (const QString &argument : {home.filePath(QStringLiteral("missing")), home.path()})
        EXPECT_EQ(exec(QStringLiteral("bash"), {kScript, argument}).first, 2) << argument.toStdString();
    EXPECT_FALSE(QFile::exists(entryPath()));
}

} // namespace
} // namespace veltrano::runner
