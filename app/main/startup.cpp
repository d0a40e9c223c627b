#include "main/startup.h"

#include "main/forwarded_sign_in.h"
#include "main/mail_access_startup.h"

#include "core/failure_type_name.h"
#include "data/local/local_data.h"
#include "data/local/local_data_failures.h"
#include "mail/access/gateway_mail_access.h"
#include "platform/launch_link.h"
#include "diagnostics/diagnostic_log.h"
#include "ui/theme/app_assets.h"
#include "ui/theme/application_theme.h"
#include "platform/app_paths.h"
#include "platform/clock.h"
#include "platform/keychain_secure_store.h"
#include "platform/notice_registry.h"
#include "platform/random_source.h"
#include "platform/unavailable_notification_service.h"
#include "ui/local_storage_failure_screen.h"
#include "ui/mail_workspace.h"
#include "ui/qt_confirm_dialogs.h"

#include <QPointer>

#include <optional>

namespace veltrano {

namespace {

template <typename Service, typename Builtin>
std::unique_ptr<Service> builtinUnless(Service *given)
{
    return given ? nullptr : std::make_unique<Builtin>();
}

} // namespace

Startup::Startup(HostServices &host, StartupOptions options)
    : QObject(host.rootContainer()),
      _host(host),
      _shell(host.rootContainer()),
      _ownSecureStore(builtinUnless<SecureStore, KeychainSecureStore>(host.platform().secureStore)),
      _ownNotificationService(
          builtinUnless<NotificationService, UnavailableNotificationService>(host.platform().notifications)),
      _ownDialogs(builtinUnless<ConfirmDialogs, QtConfirmDialogs>(options.dialogs)),
      _secureStore(host.platform().secureStore ? *host.platform().secureStore : *_ownSecureStore),
      _paths(options.paths ? *options.paths : AppPaths::standard()),
      _dialogs(options.dialogs ? *options.dialogs : *_ownDialogs),
      _clock(options.clock ? *options.clock : Clock::system()),
      _random(options.random ? *options.random : RandomSource::secure()),
      _ownMailAccess(options.mailAccess
                         ? nullptr
                         : std::make_unique<MailAccessProviders>(
                               MailAccessProviders{.mailAccess = GatewayMailAccess::factory()})),
      _mailAccess(options.mailAccess ? *options.mailAccess : *_ownMailAccess),
      _notifications(host.platform().notifications ? *host.platform().notifications : *_ownNotificationService),
      _forwardedSignIn(new ForwardedSignIn(_mailAccess, _secureStore, this))
{
    // The host may outlive this object: the receiver checks that it is still
    // there.
    host.platform().forwardedLinks.setReceiver([forwarded = QPointer<ForwardedSignIn>(_forwardedSignIn)](
                                                   const std::string &link) {
        if (forwarded)
            forwarded->receive(QString::fromStdString(link));
    });
}

Startup::~Startup() = default;

QCoro::Task<void> Startup::run()
{
    QPointer<Startup> self(this);

    // 1 and 2: the UI binding and the font's notice (registered again by a
    // later run, it replaces its own entry).
    ApplicationShell::prepareProcess();
    NoticeRegistry::add({QLatin1String(AppAssets::fontFamily)}, &AppAssets::fontLicence);

    // 3: the link the process was started with; the start-up of mail access
    // completes a pending sign-in from it.
    _launchLink = QString::fromStdString(_host.platform().launchLink);

    // 4: nothing backs notifications on the product's platform, so this
    // fails there; new mail then shows through the unread indicator.
    try {
        co_await _notifications.initialize();
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;

    // 5 to 8. Whatever fails from here on ends on the failure screen.
    std::optional<QString> folder;
    std::optional<LocalData> localData;
    std::exception_ptr failure;
    try {
        folder = _paths.supportFolder();
        DiagnosticLog::setSupportFolder(*folder);
        localData.emplace(co_await LocalData::open(*folder, _secureStore, _clock, _random));
        if (!self)
            co_return;

        const FixedLaunchLink launchLink(_launchLink);
        auto starting = startMailAccess(launchLink, *folder, localData->settings(), _secureStore,
                                        _host.platform().urlOpener, _clock, _random, _mailAccess);
        MailAccessServices mail = co_await std::move(starting);
        if (!self)
            co_return;

        // The bundled font (loaded meanwhile) is the application's before
        // the workspace's widgets are made: set afterwards, it would reach
        // each of them again and lay the window out twice.
        applyApplicationFont();
        auto *workspace = new MailWorkspace(MailWorkspaceInputs{
            .localData = std::move(*localData),
            .syncVault = SyncVault(_secureStore),
            .imapKeyVault = ImapKeyVault(_secureStore),
            .notifications = &_notifications,
            .unreadIndicator = WindowsUnreadIndicator(_host.channels()),
            .mail = std::move(mail),
            .mailAccess = _mailAccess.mailAccess,
            .secureStore = &_secureStore,
            .clock = &_clock,
            .confirms = &_dialogs,
            .urlOpener = _host.platform().urlOpener,
        });
        localData.reset();
        _shell.install(workspace, QStringLiteral("Veltrano"));
        _forwardedSignIn->attach(workspace);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (localData)
        localData->close();
    if (self)
        installFailureScreen(folder, failure);
}

QCoro::Task<void> Startup::runIfAlive(QPointer<Startup> startup)
{
    if (startup)
        co_await startup->run();
}

void Startup::installFailureScreen(const std::optional<QString> &folder, std::exception_ptr failure)
{
    LocalStorageFailure what{folder, failureIs<LocalDataKeyUnavailable>(failure), failureIs<LocalDataCorrupt>(failure)};
    // The screen lives in the container beside this object and may call its
    // actions while being replaced: the restart checks that start-up is
    // still there.
    LocalStorageFailureModel::Actions actions{
        [self = QPointer<Startup>(this)] { return runIfAlive(self); },
        [&store = _secureStore, &clock = _clock](QString directory) {
            return LocalData::archiveUnreadableCopy(std::move(directory), store, clock);
        },
    };
    _shell.install(new LocalStorageFailureScreen(std::move(what), _dialogs, std::move(actions)), QString());
}

} // namespace veltrano
