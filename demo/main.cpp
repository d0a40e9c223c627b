// veltrano-demo: the client on a mailbox of its own, with no mail account
// needed. Starts the Dovecot and SMTP test rigs on loopback, seeds the demo
// mailbox, writes the account into the secure storage of the keychain
// service "veltrano-demo" (never the client's own entries) and starts the
// application in this process in the Linux host's window, with a private
// data folder. The servers stop when the window closes.
//
//   veltrano-demo [--data FOLDER]
// FOLDER (default: demo-data beside this program) is emptied at each start
// when it is the demo's own; see demo_data_folder.h.

#include "demo_data_folder.h"
#include "demo_mailbox.h"
#include "demo_rig.h"

#include "core/async/spawn.h"
#include "host_window.h"
#include "main/startup.h"
#include "platform/fixed_app_paths.h"
#include "platform/keychain_secure_store.h"

#include <QApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QDir>

#include <cstdio>
#include <exception>
#include <optional>

namespace {

std::optional<QString> dataFolderArgument(int argc, char **argv)
{
    QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("demo-data"));
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--data") && i + 1 < argc)
            folder = QString::fromLocal8Bit(argv[++i]);
        else
            return std::nullopt;
    }
    return folder;
}

void printFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "veltrano-demo: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "veltrano-demo: failed\n");
    }
}

// Stores the account, then starts the application in the window as the
// application's entry does (the start-up belongs to the window's container).
QCoro::Task<void> launch(veltrano::SecureStore &store, veltrano::ClientAccount account,
                         veltrano::runner::HostWindow &window, veltrano::AppPaths &paths)
{
    using namespace veltrano;
    auto writing = demo::DemoRig::writeAccount(store, std::move(account));
    co_await std::move(writing);
    auto *startup = new Startup(window.host(), StartupOptions{.paths = &paths});
    window.window().show();
    auto running = startup->run();
    co_await std::move(running);
}

} // namespace

int main(int argc, char **argv)
{
    using namespace veltrano;
    // As in the Linux host, Qt sees none of the arguments.
    static int qtArgc = 1;
    static char programName[] = "veltrano-demo";
    static char *qtArgv[] = {programName, nullptr};
    QApplication application(qtArgc, qtArgv);

    const std::optional<QString> dataFolder = dataFolderArgument(argc, argv);
    if (!dataFolder) {
        std::fprintf(stderr, "usage: veltrano-demo [--data FOLDER]\n");
        return 2;
    }
    if (!demo::DemoRig::isInstalled()) {
        std::fprintf(stderr, "veltrano-demo: Dovecot or Python's aiosmtpd is missing; "
                             "scripts/install-deps installs them.\n");
        return 1;
    }
    try {
        const QString folder = demo::DemoDataFolder::prepare(*dataFolder);
        std::printf("veltrano-demo: starting the mail servers\n");
        demo::DemoRig rig;
        const demo::DemoMailbox mailbox(QString::fromUtf16(demo::DemoRig::kAddress), QDateTime::currentDateTimeUtc());
        mailbox.seed(rig.imap(), QString::fromUtf16(demo::DemoRig::kUser));
        demo::DemoRig::trustCertificates();

        std::printf("veltrano-demo: %lld messages for %s on %s, data in %s\n",
                    static_cast<long long>(mailbox.messageCount()), qPrintable(rig.account().email()),
                    qPrintable(rig.imap().host()), qPrintable(folder));
        std::fflush(stdout);

        KeychainSecureStore secureStore(QStringLiteral("veltrano-demo"));
        FixedAppPaths paths(folder);
        runner::HostWindow window(std::vector<std::string>{});
        window.host().platform().secureStore = &secureStore;
        async::spawn(launch(secureStore, rig.account(), window, paths), [](std::exception_ptr failure) {
            printFailure(failure);
            // Queued: the failure may come before the event loop runs.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
        });
        return application.exec();
    } catch (...) {
        printFailure(std::current_exception());
        return 1;
    }
}
