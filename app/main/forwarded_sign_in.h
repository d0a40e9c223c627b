#pragma once
// Completes a Microsoft sign-in whose redirect reached the running instance:
// a later start of the program handed its launch link over (the host's
// LaunchLinkInbox). The completion is start-up's (completeMicrosoftSignIn in
// mail_access_startup.h): the new account is verified and stored last in
// the vault, or the failure's sentence is stored under
// "oauth-startup-status". The workspace then loads its accounts again, which
// lists the new account or shows the sentence once.
//
// States: no workspace (links wait for attach()) -> idle <-> completing.
// While one link is completed only the latest later link waits: a pending
// sign-in record serves one redirect, so older links could only fail. A link
// that is no Microsoft sign-in redirect reads and writes nothing.
//
// The completion and the reload run as one workspace action inside the
// settings store's operation gate, after whatever action holds the
// workspace busy, so the vault is never written while the workspace saves
// or removes an account.

#include "main/mail_access_startup.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace veltrano {

class MailWorkspace;
class SecureStore;

class ForwardedSignIn : public QObject {
    Q_OBJECT

public:
    // The providers are copied; the secure store must outlive this object
    // and the workspaces it is given.
    ForwardedSignIn(MailAccessProviders providers, SecureStore &secureStore, QObject *parent = nullptr);

    void receive(QString link);
    // The workspace that takes completed sign-ins from now on.
    void attach(MailWorkspace *workspace);

private:
    void startCompleting();
    QCoro::Task<void> completeWaiting();

    MailAccessProviders _providers;
    SecureStore &_secureStore;
    QPointer<MailWorkspace> _workspace;
    std::optional<QString> _waiting;
    bool _completing = false;
};

} // namespace veltrano
