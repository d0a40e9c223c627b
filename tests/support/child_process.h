#pragma once
// A second process for tests where the point is what another process sees
// (file locks, exclusive stores). The test executable starts itself again in
// a named role instead of running its tests; the two talk in lines over the
// child's standard input and output, so neither side sleeps to wait.
//
//   VELTRANO_CHILD_ROLE(holdSomething)   // int(const QStringList &arguments)
//   {
//       ...; test::ChildProcess::say("held");
//       test::ChildProcess::hear();       // blocks until the parent writes a line
//       return 0;
//   }
//
//   test::ChildProcess child("holdSomething", {path});
//   ASSERT_EQ(child.readLine(), "held");
//   ...; child.writeLine("release");
//   EXPECT_EQ(child.waitForExit(), 0);

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <optional>

namespace veltrano::test {

using ChildRole = int (*)(const QStringList &arguments);

struct ChildRoleRegistration {
    ChildRoleRegistration(const char *name, ChildRole role);
};

// Called by the shared test main: the exit code of the role this process was
// started in, or nothing when it was started to run tests.
std::optional<int> runRequestedChildRole();

class ChildProcess {
public:
    // Starts this executable in `role`; fails the calling test (throws) when
    // it cannot start.
    ChildProcess(const char *role, const QStringList &arguments,
                 std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // Kills the child if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // The next line the child writes, without its line end; throws when the
    // child exits or the deadline passes first.
    QByteArray readLine(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    void writeLine(const QByteArray &line);
    // The child's exit code; throws when it crashed or outlived the deadline.
    int waitForExit(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // Ends the child at once, as a crash would (SIGKILL on Unix).
    void kill();
    // Once the child ended: the lines it wrote that were not read yet.
    QList<QByteArray> remainingLines();

    // For roles: one line to the parent, and the next line from it (empty at
    // end of input, when the parent went away).
    static void say(const QByteArray &line);
    static QByteArray hear();

private:
    QProcess _process;
};

} // namespace veltrano::test

#define VELTRANO_CHILD_ROLE_CONCAT2(a, b) a##b
#define VELTRANO_CHILD_ROLE_CONCAT(a, b) VELTRANO_CHILD_ROLE_CONCAT2(a, b)
#define VELTRANO_CHILD_ROLE(name)                                                                              \
    static int name(const QStringList &arguments);                                                             \
    static const ::veltrano::test::ChildRoleRegistration VELTRANO_CHILD_ROLE_CONCAT(name##_registration_,      \
                                                                                    __LINE__)(#name, &name);   \
    static int name([[maybe_unused]] const QStringList &arguments)
