// A stand-in application library for the Linux program's single-instance
// test: the application's real start-up, with its outside world pointed at
// the test. From the environment: the service base address and the CA of
// the test's HTTPS fake (VELTRANO_TEST_SERVICE, VELTRANO_TEST_CA), the data
// folder (VELTRANO_TEST_DATA) and a pending Microsoft sign-in record
// (VELTRANO_TEST_PENDING) in secure storage kept in memory; a Microsoft
// client id, and a mail access that accepts every account it verifies.
// Prints "ready" once the workspace is installed and "accounts <ids>" when
// the workspace lists accounts, then quits.
#include "core/async/spawn.h"
#include "core/service_settings.h"
#include "main/mail_access_startup.h"
#include "main/startup.h"
#include "mail/oauth/secure_oauth_pending_authorization_store.h"
#include "platform/fixed_app_paths.h"
#include "platform/host_services.h"
#include "support/memory_secure_store.h"
#include "support/scripted_mail_access.h"
#include "ui/mail_workspace.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

using namespace veltrano;

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

ServiceSettings servicesOfTheTest()
{
    ServiceSettings settings = ServiceSettings::fromBuild();
    const QUrl base(qEnvironmentVariable("VELTRANO_TEST_SERVICE"));
    settings.microsoftLogin = base;
    settings.googleAccounts = base;
    settings.googleToken = base;
    settings.googleApi = base;
    settings.graph = base;
    settings.microsoftClientId = QStringLiteral("ms-client");
    settings.tls.setCaCertificates(QSslCertificate::fromPath(qEnvironmentVariable("VELTRANO_TEST_CA")));
    return settings;
}

// Everything start-up is given lives as long as the process.
struct World {
    MemorySecureStore secure;
    FixedAppPaths paths{qEnvironmentVariable("VELTRANO_TEST_DATA")};
    std::shared_ptr<test::ScriptedMailAccess> access = std::make_shared<test::ScriptedMailAccess>();
    MailAccessProviders providers{.mailAccess = test::ScriptedMailAccess::factoryOf(access)};
};

QCoro::Task<void> run(Startup *startup)
{
    auto running = startup->run();
    co_await std::move(running);
    auto *workspace = qobject_cast<MailWorkspace *>(startup->shell().root());
    if (!workspace) {
        say(QStringLiteral("no workspace"));
        QCoreApplication::exit(3);
        co_return;
    }
    say(QStringLiteral("ready"));
    WorkspaceState *state = &workspace->state();
    auto said = std::make_shared<bool>(false);
    QObject::connect(state, &WorkspaceState::changed, workspace, [state, said] {
        if (*said || state->workspaceAccounts().list().isEmpty())
            return;
        *said = true;
        QStringList ids;
        for (const ClientAccount &account : state->workspaceAccounts().list())
            ids << account.id();
        say(QStringLiteral("accounts ") + ids.join(QLatin1Char(' ')));
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    });
}

} // namespace

extern "C" __attribute__((visibility("default"))) int veltrano_app_start(HostServices *host)
{
    ServiceSettings::setCurrent(servicesOfTheTest());
    static World world;
    world.secure.rawSlots()[QString::fromUtf16(SecureOAuthPendingAuthorizationStore::kMicrosoftKey)] =
        qEnvironmentVariable("VELTRANO_TEST_PENDING");
    host->platform().secureStore = &world.secure;
    auto *startup = new Startup(*host, {.paths = &world.paths, .mailAccess = &world.providers});
    async::spawn(run(startup));
    return 0;
}
