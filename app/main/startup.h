#pragma once
// Application start-up: prepares the UI, opens the local data and installs
// the mail workspace as the shell's root, or the local-storage failure
// screen when the local stores cannot be opened. One Startup lives as long
// as the host's container (it is the container's child); run() may be
// called again by the failure screen, and each run installs a new root.
//
// run(), in order:
//  1. the UI binding (a QApplication, the en_US locale, and the bundled
//     fonts read on a worker thread while the window appears and the local
//     data opens; they are the application's font before step 7);
//  2. the notices entry for the font package "Inter", its text read from the
//     resources when the notices page first asks;
//  3. the launch link the process was started with;
//  4. mail notifications initialised and awaited, any failure ignored;
//  5. the application-support folder, obtained and created through AppPaths
//     (the diagnostics log is pointed at it);
//  6. LocalData::open on the folder;
//     then the start-up of mail access (mail_access_startup.h);
//  7. the mail workspace built with the stores and the services;
//  8. the workspace installed as the root, titled "Veltrano".
// Any failure from step 5 on closes what step 6 opened and installs the
// failure screen (title ""), given the folder when step 5 obtained it and
// whether the failure was LocalDataKeyUnavailable or LocalDataCorrupt.
//
// Platform services that the host leaves null are replaced by the
// application's own: the keychain secure store and a notification service
// that cannot initialise.
//
// Launch links that later starts hand over (the host's LaunchLinkInbox)
// complete a pending Microsoft sign-in in the installed workspace
// (forwarded_sign_in.h).

#include "main/application_shell.h"
#include "notifications/mail_notifications.h"
#include "platform/host_services.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace veltrano {

class AppPaths;
class Clock;
class ConfirmDialogs;
class ForwardedSignIn;
struct MailAccessProviders;
class RandomSource;

struct StartupOptions {
    // Null members: AppPaths::standard(), QtConfirmDialogs, the system
    // clock and the secure random source.
    AppPaths *paths = nullptr;
    ConfirmDialogs *dialogs = nullptr;
    Clock *clock = nullptr;
    RandomSource *random = nullptr;
    // Null: the configured sign-ins and refreshers, and the mail gateway.
    const MailAccessProviders *mailAccess = nullptr;
};

class Startup : public QObject {
    Q_OBJECT

public:
    // The host and every service in `options` must outlive the Startup.
    // Its parent is the host's container, so it lives as long as the shell.
    Startup(HostServices &host, StartupOptions options = {});
    ~Startup() override;

    // Runs start-up once (the entry's `main`).
    QCoro::Task<void> run();

    ApplicationShell &shell() { return _shell; }
    // The launch link this run was started with (step 3).
    const QString &launchLink() const { return _launchLink; }

private:
    static QCoro::Task<void> runIfAlive(QPointer<Startup> startup);
    void installFailureScreen(const std::optional<QString> &folder, std::exception_ptr failure);

    HostServices &_host;
    ApplicationShell _shell;
    std::unique_ptr<SecureStore> _ownSecureStore;
    std::unique_ptr<NotificationService> _ownNotificationService;
    std::unique_ptr<ConfirmDialogs> _ownDialogs;
    SecureStore &_secureStore;
    AppPaths &_paths;
    ConfirmDialogs &_dialogs;
    Clock &_clock;
    RandomSource &_random;
    std::unique_ptr<MailAccessProviders> _ownMailAccess;
    const MailAccessProviders &_mailAccess;
    MailNotifications _notifications;
    QString _launchLink;
    // A child of this object.
    ForwardedSignIn *_forwardedSignIn;
};

} // namespace veltrano
