// First frame benchmark: the program's start against a bare Qt window, each
// a fresh process (first_frame_probe), started in turns, timed from just
// before the start of the process to its first paint:
//   (a) the program's window painted at all, and its home (the mail
//       workspace) painted, each as a ratio to a bare main window of the
//       same size with an empty list view;
//   (b) the program's resident set when its home is first painted.
// The program starts as a user's would on a second start: a data folder with
// its local key in the Secret Service, five accounts, and an offline copy of
// each account's inbox; the servers refuse connections at once.
//
// The Secret Service must be reachable: run it in a private session,
//   QT_QPA_PLATFORM=offscreen VELTRANO_KEYRING_DIR=$(mktemp -d) \
//     scripts/headless-session first_frame_bench [runs [LIBRARY]]
// (default 9 runs; LIBRARY: another build's app.so to start instead of this
// build's, for comparing builds on one machine).
// The folders it uses are temporary; the keyring's entries are left in the
// keyring folder given.
#include "data/cache/mailbox_cache.h"
#include "data/local/local_data.h"
#include "data/vaults/account_vault.h"
#include "data/vaults/mail_cache_vault.h"
#include "platform/app_paths.h"
#include "platform/keychain_secure_store.h"
#include "support/async_test.h"
#include "support/bench_timing.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

using namespace veltrano;

namespace {

constexpr int kAccounts = 5;
constexpr int kSavedMessages = 50; // what the offline copy keeps of a list

long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// Five accounts whose servers refuse at once, each with its inbox in the
// offline copy.
void prepareData(SecureStore &secure)
{
    const QString folder = AppPaths::standard().supportFolder();
    LocalData local = test::runTask(LocalData::open(folder, secure));
    std::shared_ptr<MailboxCache> cache = test::runTask(
        MailboxCache::open(QDir(folder).filePath(QStringLiteral("mail-cache.db")), MailCacheVault(secure)));
    QList<ClientAccount> accounts;
    for (int a = 0; a < kAccounts; ++a) {
        const ClientAccount account({.id = QStringLiteral("bench%1").arg(a),
                                     .email = QStringLiteral("bench%1@example.org").arg(a),
                                     .username = QStringLiteral("bench%1").arg(a),
                                     .password = QStringLiteral("secret"),
                                     .imapHost = QStringLiteral("127.0.0.1"),
                                     .smtpHost = QStringLiteral("127.0.0.1"),
                                     .imapPort = 9,
                                     .smtpPort = 9});
        accounts.append(account);
        QList<MailItem> inbox;
        for (int uid = kSavedMessages; uid > 0; --uid) {
            inbox.append(MailItem({
                .uid = uid,
                .validity = 42,
                .folder = "INBOX",
                .from = QStringLiteral("Sender %1").arg(uid % 17),
                .email = QStringLiteral("sender%1@example.org").arg(uid % 17),
                .subject = QStringLiteral("Message %1 about the quarterly plans").arg(uid),
                .body = QStringLiteral("A preview line of message %1 that runs on for a while. ").repeated(40).arg(uid),
                .date = QDateTime::fromSecsSinceEpoch(1'800'000'000 - uid * 600, Qt::UTC),
                .read = uid % 3 != 0,
                .bodyLoaded = true,
            }));
        }
        test::runTask(cache->saveFolders(account, {MailFolder("INBOX", "INBOX", "inbox", true, kSavedMessages),
                                                   MailFolder("Trash", "Trash", "trash", true)}));
        test::runTask(cache->saveHeaders(account, "INBOX", inbox));
    }
    test::runTask(AccountVault(secure).write(accounts));
    test::runTask(cache->close());
    local.close();
}

struct Start {
    double frameMs = 0;
    double homeMs = 0;
    long homeKiB = 0;
    // The probe's steps before its first paint, in its order.
    std::vector<std::pair<QByteArray, double>> marks;
};

Start startOnce(const QProcessEnvironment &environment, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const long long started = monotonicNs();
    process.start(QStringLiteral(VELTRANO_FIRST_FRAME_PROBE), arguments);
    if (!process.waitForFinished(90'000) || process.exitCode() != 0) {
        std::fprintf(stderr, "first_frame_probe %s failed: %s\n", qPrintable(arguments.join(' ')),
                     process.readAllStandardOutput().constData());
        std::exit(1);
    }
    Start result;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const auto sinceStart = [&](const QByteArray &ns) { return double(ns.toLongLong() - started) / 1e6; };
        if (fields.size() == 3 && fields[0] == "mark") {
            result.marks.emplace_back(fields[1], sinceStart(fields[2]));
        } else if (fields.size() == 2 && fields[0] == "frame") {
            result.frameMs = sinceStart(fields[1]);
        } else if (fields.size() == 4 && fields[0] == "home") {
            if (fields[3] != "workspace") {
                std::fprintf(stderr, "the program showed the %s screen, not the workspace\n", fields[3].constData());
                std::exit(1);
            }
            result.homeMs = sinceStart(fields[1]);
            result.homeKiB = fields[2].toLong();
        }
    }
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "no session bus: run the bench through scripts/headless-session\n");
        return 2;
    }
    // The program's folders, for this process and the started ones alike.
    QTemporaryDir root;
    for (const char *name : {"home", "data", "config", "cache", "runtime"})
        QDir(root.path()).mkdir(QLatin1String(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", QDir(root.path()).filePath("home").toLocal8Bit());
    qputenv("XDG_DATA_HOME", QDir(root.path()).filePath("data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", QDir(root.path()).filePath("config").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", QDir(root.path()).filePath("cache").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", QDir(root.path()).filePath("runtime").toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    KeychainSecureStore secure;
    prepareData(secure);

    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QStringList bare{QStringLiteral("bare")};
    const QString library = argc > 2 ? QFile::decodeName(argv[2]) : QStringLiteral(VELTRANO_APP_LIBRARY);
    const QStringList program{QStringLiteral("program"), library};
    // One of each first: the files they read are then in the page cache for
    // both alike.
    startOnce(environment, bare);
    startOnce(environment, program);
    std::vector<double> bareMs, frameMs, homeMs, homeKiB;
    std::vector<std::pair<QByteArray, std::vector<double>>> programMarks;
    for (int i = 0; i < runs; ++i) {
        const bool bareFirst = i % 2 == 0;
        if (bareFirst)
            bareMs.push_back(startOnce(environment, bare).frameMs);
        const Start start = startOnce(environment, program);
        frameMs.push_back(start.frameMs);
        homeMs.push_back(start.homeMs);
        homeKiB.push_back(double(start.homeKiB));
        programMarks.resize(start.marks.size());
        for (size_t m = 0; m < start.marks.size(); ++m) {
            programMarks[m].first = start.marks[m].first;
            programMarks[m].second.push_back(start.marks[m].second);
        }
        if (!bareFirst)
            bareMs.push_back(startOnce(environment, bare).frameMs);
    }
    const double floor = std::max(test::median(bareMs), 0.001);
    std::printf("first frame, %d accounts with offline inboxes, medians of %d starts each, %s\n", kAccounts, runs,
                qPrintable(library));
    std::printf("  bare Qt window painted     %7.1f ms\n", floor);
    std::printf("  (a) program window painted %7.1f ms   ratio %4.2f\n", test::median(frameMs),
                test::median(frameMs) / floor);
    std::printf("      program home painted   %7.1f ms   ratio %4.2f\n", test::median(homeMs),
                test::median(homeMs) / floor);
    std::printf("      steps of the program's start (median ms since the process was started):");
    for (const auto &[name, times] : programMarks)
        std::printf(" %s %.1f", name.constData(), test::median(times));
    std::printf("\n");
    std::printf("  (b) resident set at the home's first paint %.1f MB\n", test::median(homeKiB) / 1024);
    return 0;
}
