/*
 * Lets the test executable act as its own helper process: roles register by name in a static map
 * before main runs, the parent starts its own binary with the role name in an environment
 * variable, and runRequestedChildRole in the child finds that name and runs the role. The parent
 * then exchanges lines with the child over its standard input and output, with deadlines, while
 * the child's standard error goes straight to the parent's.
 */
#include "support/child_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>

#include <cstdio>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

namespace veltrano::test {

namespace {

constexpr char roleVariable[] = "VELTRANO_TEST_CHILD_ROLE";

// A function-local static, so registrations made by static initialisers in any translation unit
// find the map already built, whatever order they run in.
std::map<std::string, ChildRole> &roles()
{
    static std::map<std::string, ChildRole> registered;
    return registered;
}

} // namespace

ChildRoleRegistration::ChildRoleRegistration(const char *name, ChildRole role) { roles()[name] = role; }

std::optional<int> runRequestedChildRole()
{
    const QByteArray name = qgetenv(roleVariable);
    if (name.isEmpty())
        return std::nullopt;
    const auto found = roles().find(name.toStdString());
    if (found == roles().end()) {
        std::fprintf(stderr, "unknown child role %s\n", name.constData());
        // An unknown name ends the child with exit code 2 instead of running the tests.
        return 2;
    }
    // mid(1) drops the program path, leaving only the arguments the parent passed.
    return found->second(QCoreApplication::arguments().mid(1));
}

ChildProcess::ChildProcess(const char *role, const QStringList &arguments, std::chrono::milliseconds deadline)
{
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(roleVariable), QString::fromLatin1(role));
    _process.setProcessEnvironment(environment);
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start(QCoreApplication::applicationFilePath(), arguments);
    if (!_process.waitForStarted(int(deadline.count())))
        throw std::runtime_error("child process did not start: " + _process.errorString().toStdString());
}

ChildProcess::~ChildProcess()
{
    if (_process.state() != QProcess::NotRunning)
        kill();
}

QByteArray ChildProcess::readLine(std::chrono::milliseconds deadline)
{
    QDeadlineTimer timer(deadline);
    // The loop returns only a whole line: text without a line end that the child writes before
    // exiting ends in the throw.
    while (!_process.canReadLine()) {
        if (_process.state() == QProcess::NotRunning || timer.hasExpired()
            || !_process.waitForReadyRead(int(timer.remainingTime())))
            throw std::runtime_error("child process wrote no line");
    }
    return _process.readLine().trimmed();
}

void ChildProcess::writeLine(const QByteArray &line)
{
    _process.write(line + '\n');
    _process.waitForBytesWritten();
}

int ChildProcess::waitForExit(std::chrono::milliseconds deadline)
{
    // waitForFinished returns false when the child has already ended, so the state is checked
    // before this counts as a timeout.
    if (!_process.waitForFinished(int(deadline.count())) && _process.state() != QProcess::NotRunning)
        throw std::runtime_error("child process did not exit");
    if (_process.exitStatus() != QProcess::NormalExit)
        throw std::runtime_error("child process crashed");
    return _process.exitCode();
}

void ChildProcess::kill()
{
    _process.kill();
    _process.waitForFinished();
}

QList<QByteArray> ChildProcess::remainingLines()
{
    QList<QByteArray> lines;
    for (const QByteArray &line : _process.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    }
    return lines;
}

void ChildProcess::say(const QByteArray &line)
{
    std::cout << line.constData() << std::endl;
}

QByteArray ChildProcess::hear()
{
    std::string line;
    std::getline(std::cin, line);
    return QByteArray::fromStdString(line);
}

} // namespace veltrano::test
