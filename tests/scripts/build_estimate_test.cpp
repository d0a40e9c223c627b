// scripts/build-estimate, the time a first build announces: run as the
// scripts run it, on machines the test describes (cores it may use, cores
// online, load average), and once under a real CPU affinity.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace veltrano::test {
namespace {

struct Machine {
    QString cores; // empty: what nproc says under the affinity given
    QString machineCores;
    QString load;
    QStringList affinity; // a taskset prefix, or none
};

QString estimate(const Machine &machine, const QString &processorMinutes)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!machine.cores.isEmpty())
        environment.insert(QStringLiteral("VELTRANO_ESTIMATE_CORES"), machine.cores);
    environment.insert(QStringLiteral("VELTRANO_ESTIMATE_MACHINE_CORES"), machine.machineCores);
    environment.insert(QStringLiteral("VELTRANO_ESTIMATE_LOAD"), machine.load);
    QProcess script;
    script.setProcessEnvironment(environment);
    QStringList command = machine.affinity;
    command << QStringLiteral("bash") << QStringLiteral(VELTRANO_TEST_SOURCE_DIR "/../scripts/build-estimate")
            << processorMinutes;
    script.start(command.takeFirst(), command);
    if (!script.waitForFinished(30000) || script.exitCode() != 0)
        return QStringLiteral("failed: ") + QString::fromUtf8(script.readAllStandardError());
    // The span comes first: "about 5 min", "15 to 47 min".
    return QString::fromUtf8(script.readAllStandardOutput()).section(QLatin1Char(':'), 0, 0);
}

TEST(BuildEstimate, SaysTheSpanOfTheCoresTheBuildMayUseAtTheLoadOnThem)
{
    const QStringList taskset = {QStringLiteral("taskset"), QStringLiteral("-c"), QStringLiteral("0")};
    const struct {
        Machine machine;
        const char *span;
    } cases[] = {
        // Eight idle cores: the figure the README gives.
        {{QStringLiteral("8"), QStringLiteral("8"), QStringLiteral("0"), {}}, "about 5 min"},
        // An idle desktop's small load (a browser, an editor) is idle.
        {{QStringLiteral("8"), QStringLiteral("8"), QStringLiteral("0.9"), {}}, "about 5 min"},
        {{QStringLiteral("8"), QStringLiteral("8"), QStringLiteral("1.9"), {}}, "about 5 min"},
        // The loaded build measured on eight cores (43.8 min on the clock).
        {{QStringLiteral("8"), QStringLiteral("8"), QStringLiteral("16.6"), {}}, "15 to 47 min"},
        // One core of eight: only its share of the machine's load competes.
        {{QStringLiteral("1"), QStringLiteral("8"), QStringLiteral("13"), {}}, "103 to 269 min"},
        // The same under a real affinity: the cores come from nproc.
        {{QString(), QStringLiteral("8"), QStringLiteral("13"), taskset}, "103 to 269 min"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.machine.cores.toStdString() + " of " + c.machine.machineCores.toStdString() + " cores at "
                     + c.machine.load.toStdString());
        EXPECT_EQ(estimate(c.machine, QStringLiteral("39")).toStdString(), c.span);
    }
}

} // namespace
} // namespace veltrano::test
