// scripts/build-left, what scripts/run's first-start message says is left to
// build in a folder scripts/demo built in: run on a small ninja folder laid
// out as CMake lays out scripts/run's (a glob check that is never up to date
// in front of the targets, headers recorded by the compiler), built once by
// ninja, then changed the ways a pull or an edit changes it.
#include "support/required_rig.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace veltrano::test {
namespace {

const QString kScript = QStringLiteral(VELTRANO_TEST_SOURCE_DIR "/../scripts/build-left");

// Four sources, two of them including shared.h; the client is three of the
// objects, its application library the fourth. The compile step writes the
// dependency file a compiler writes; re-running CMake must never happen.
const char kBuildNinja[] = R"(rule CXX
  command = printf '%s: %s $headers\n' $out $in > $out.d && touch $out
  description = Building CXX object $out
  depfile = $out.d
  deps = gcc
rule LINK
  command = touch $out
  description = Linking CXX executable $out
rule VERIFY_GLOBS
  command = cmake -P CMakeFiles/VerifyGlobs.cmake
  description = Re-checking globbed directories...
  generator = 1
  restat = 1
rule RERUN_CMAKE
  command = false
  description = Re-running CMake...
  generator = 1
build CMakeFiles/VerifyGlobs.cmake_force: phony
build CMakeFiles/cmake.verify_globs: VERIFY_GLOBS | CMakeFiles/VerifyGlobs.cmake_force
build build.ninja: RERUN_CMAKE CMakeFiles/cmake.verify_globs | SRC/CMakeLists.txt
build obj/a.cpp.o: CXX SRC/a.cpp
  headers = SRC/shared.h
build obj/b.cpp.o: CXX SRC/b.cpp
  headers = SRC/shared.h
build obj/c.cpp.o: CXX SRC/c.cpp
build obj/d.cpp.o: CXX SRC/d.cpp
build veltrano: LINK obj/a.cpp.o obj/b.cpp.o obj/c.cpp.o
build app: LINK obj/d.cpp.o
)";

// CMake's check of a CONFIGURE_DEPENDS glob, as it writes it.
const char kVerifyGlobs[] = R"(file(GLOB NEW_GLOB LIST_DIRECTORIES true "SRC/*.cpp")
set(OLD_GLOB
  "SRC/a.cpp"
  "SRC/b.cpp"
  "SRC/c.cpp"
  "SRC/d.cpp"
  )
if(NOT "${NEW_GLOB}" STREQUAL "${OLD_GLOB}")
  message("-- GLOB mismatch!")
  file(TOUCH_NOCREATE "BUILD/CMakeFiles/cmake.verify_globs")
endif()
)";

bool installed(const char *program) { return !QStandardPaths::findExecutable(QLatin1String(program)).isEmpty(); }

// A folder with its sources in src/ and its build in build/, configured an
// hour after the sources were written and built now.
class BuiltFolder {
public:
    void lay()
    {
        ASSERT_TRUE(root.isValid());
        for (const char *name : {"a.cpp", "b.cpp", "c.cpp", "d.cpp", "shared.h", "CMakeLists.txt"})
            ASSERT_NO_FATAL_FAILURE(write(source(QLatin1String(name)), ""));
        ASSERT_NO_FATAL_FAILURE(write(build(QStringLiteral("build.ninja")), kBuildNinja));
        ASSERT_NO_FATAL_FAILURE(write(build(QStringLiteral("CMakeFiles/VerifyGlobs.cmake")), kVerifyGlobs));
        ASSERT_NO_FATAL_FAILURE(write(build(QStringLiteral("CMakeFiles/cmake.verify_globs")), ""));
        const QDateTime now = QDateTime::currentDateTime();
        for (const char *name : {"a.cpp", "b.cpp", "c.cpp", "d.cpp", "shared.h", "CMakeLists.txt"})
            ASSERT_NO_FATAL_FAILURE(setModified(source(QLatin1String(name)), now.addSecs(-7200)));
        for (const char *name : {"CMakeFiles/VerifyGlobs.cmake", "CMakeFiles/cmake.verify_globs", "build.ninja"})
            ASSERT_NO_FATAL_FAILURE(setModified(build(QLatin1String(name)), now.addSecs(-3600)));
        // The objects only: the client is not linked yet, as at a first start.
        QProcess ninja;
        ninja.setWorkingDirectory(build(QString()));
        ninja.start(QStringLiteral("ninja"), {QStringLiteral("obj/a.cpp.o"), QStringLiteral("obj/b.cpp.o"),
                                              QStringLiteral("obj/c.cpp.o"), QStringLiteral("obj/d.cpp.o")});
        ASSERT_TRUE(ninja.waitForFinished(30000));
        ASSERT_EQ(ninja.exitCode(), 0) << ninja.readAllStandardOutput().constData();
    }

    QString source(const QString &name) const { return root.filePath(QStringLiteral("src/") + name); }
    QString build(const QString &name) const { return root.filePath(QStringLiteral("build/") + name); }

    void write(const QString &path, const char *text) const
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(text)
                       .replace("SRC", root.filePath(QStringLiteral("src")).toUtf8())
                       .replace("BUILD", root.filePath(QStringLiteral("build")).toUtf8()));
    }
    static void setModified(const QString &path, const QDateTime &time)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    }
    // When each file of the build folder was last written, by path.
    QMap<QString, QDateTime> buildFiles() const
    {
        QMap<QString, QDateTime> files;
        for (QDirIterator it(build(QString()), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            files.insert(it.next(), it.fileInfo().lastModified());
        return files;
    }

    // What the script says of the client's two targets, on one line, with an
    // estimate cut at its span ("about 3 min").
    QString left() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELTRANO_ESTIMATE_CORES"), QStringLiteral("8"));
        environment.insert(QStringLiteral("VELTRANO_ESTIMATE_MACHINE_CORES"), QStringLiteral("8"));
        environment.insert(QStringLiteral("VELTRANO_ESTIMATE_LOAD"), QStringLiteral("0"));
        QProcess script;
        script.setProcessEnvironment(environment);
        script.start(QStringLiteral("bash"), {kScript, build(QString()), QStringLiteral("39"),
                                              QStringLiteral("veltrano"), QStringLiteral("app")});
        if (!script.waitForFinished(30000) || script.exitCode() != 0)
            return QStringLiteral("failed: ") + QString::fromUtf8(script.readAllStandardError());
        return QString::fromUtf8(script.readAllStandardOutput())
            .simplified()
            .section(QStringLiteral(": an estimate"), 0, 0);
    }

private:
    QTemporaryDir root;
};

TEST(BuildLeft, CountsTheFilesMissingOrOutOfDateAndSaysLessWhenTheBuildFilesChanged)
{
    for (const char *program : {"ninja", "cmake"})
        VELTRANO_REQUIRE_RIG(installed(program), program << " is not installed (scripts/install-deps installs it)");
    const QDateTime later = QDateTime::currentDateTime().addSecs(3600);
    const QString configuredAgain = QStringLiteral(
        "its files were compiled here before (scripts/demo builds in this folder too), but its build files changed "
        "since: it compiles ");
    const struct {
        const char *change;
        std::function<void(BuiltFolder &)> make;
        QString says;
    } cases[] = {
        {"nothing", [](BuiltFolder &) {},
         QStringLiteral("all 4 of its files are compiled and up to date here (scripts/demo builds in this folder "
                        "too), only linking it remains: a minute or two")},
        // Known only from the dependencies the compiler recorded.
        {"a header two files include",
         [&](BuiltFolder &f) { BuiltFolder::setModified(f.source(QStringLiteral("shared.h")), later); },
         QStringLiteral("2 of its 4 files remain to compile here, missing or out of date (scripts/demo built the "
                        "others): about 3 min")},
        {"a source", [&](BuiltFolder &f) { BuiltFolder::setModified(f.source(QStringLiteral("c.cpp")), later); },
         QStringLiteral("1 of its 4 files remain to compile here, missing or out of date (scripts/demo built the "
                        "others): about 2 min")},
        {"an object removed", [](BuiltFolder &f) { QFile::remove(f.build(QStringLiteral("obj/d.cpp.o"))); },
         QStringLiteral("1 of its 4 files remain to compile here, missing or out of date (scripts/demo built the "
                        "others): about 2 min")},
        // Most of it left: the caller's estimate of a whole build holds.
        {"every source",
         [&](BuiltFolder &f) {
             for (const char *name : {"a.cpp", "b.cpp", "c.cpp", "d.cpp"})
                 BuiltFolder::setModified(f.source(QLatin1String(name)), later);
         },
         QString()},
        // scripts/run configures the folder again before it builds: what
        // that changes is not known.
        {"a CMakeLists.txt",
         [&](BuiltFolder &f) { BuiltFolder::setModified(f.source(QStringLiteral("CMakeLists.txt")), later); },
         configuredAgain + QStringLiteral("what their change calls for, then links it")},
        {"a new source its glob finds", [](BuiltFolder &f) { f.write(f.source(QStringLiteral("e.cpp")), ""); },
         configuredAgain + QStringLiteral("what their change calls for, then links it")},
        {"a CMakeLists.txt and a source",
         [&](BuiltFolder &f) {
             BuiltFolder::setModified(f.source(QStringLiteral("CMakeLists.txt")), later);
             BuiltFolder::setModified(f.source(QStringLiteral("c.cpp")), later);
         },
         configuredAgain
             + QStringLiteral("the 1 of its 4 files missing or out of date and what their change calls for, then "
                              "links it")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("changed: ") + c.change);
        BuiltFolder folder;
        ASSERT_NO_FATAL_FAILURE(folder.lay());
        ASSERT_NO_FATAL_FAILURE(c.make(folder));
        const QMap<QString, QDateTime> before = folder.buildFiles();
        EXPECT_EQ(folder.left().toStdString(), c.says.toStdString());
        // It tells without building: nothing in the folder was written.
        EXPECT_EQ(folder.buildFiles(), before);
    }
}

} // namespace
} // namespace veltrano::test
