/*
 * Holds the latest forwarded sign-in link and completes it through at most one running loop.
 * receive() and attach() each update their member and call startCompleting(), which spawns
 * completeWaiting() only when no loop runs, a workspace is attached and a link waits. The loop
 * waits out a busy workspace, then hands the link over as one coordinated workspace action.
 */
#include "main/forwarded_sign_in.h"

#include "core/async/signal_race.h"
#include "core/async/spawn.h"
#include "platform/launch_link.h"
#include "ui/mail_workspace.h"

#include <chrono>
#include <utility>

namespace veltrano {

namespace {

// How long one wait for a busy workspace lasts before it looks again.
constexpr std::chrono::minutes kBusyRecheck{1};

} // namespace

ForwardedSignIn::ForwardedSignIn(MailAccessProviders providers, SecureStore &secureStore, QObject *parent)
    : QObject(parent), _providers(std::move(providers)), _secureStore(secureStore)
{
}

void ForwardedSignIn::receive(QString link)
{
    // A newer link replaces any that still waits; a link the loop has already taken carries on.
    _waiting = std::move(link);
    startCompleting();
}

void ForwardedSignIn::attach(MailWorkspace *workspace)
{
    _workspace = workspace;
    startCompleting();
}

void ForwardedSignIn::startCompleting()
{
    // The running loop re-reads _workspace and _waiting on each turn, so it picks up what was set
    // meanwhile.
    if (_completing || !_workspace || !_waiting)
        return;
    _completing = true;
    async::spawn(completeWaiting());
}

QCoro::Task<void> ForwardedSignIn::completeWaiting()
{
    // This object may be destroyed while the loop is suspended; after that, neither its members
    // nor _completing may be touched.
    const QPointer<ForwardedSignIn> self(this);
    while (self && _workspace && _waiting) {
        const QPointer<MailWorkspace> workspace = _workspace;
        WorkspaceState &state = workspace->state();
        if (state.busy()) {
            async::SignalRace race(kBusyRecheck);
            race.on(&state, &WorkspaceState::changed);
            co_await race;
            continue;
        }
        // Taken out of _waiting before the action runs, so a link received during the action waits
        // for the next turn and is not run twice.
        const QString link = *std::exchange(_waiting, std::nullopt);
        auto action = [self, workspace, link]() -> QCoro::Task<void> {
            if (!self || !workspace || !self->_providers.microsoftSignIn)
                co_return;
            const FixedLaunchLink launchLink(link);
            const std::unique_ptr<MicrosoftOAuthSignIn> signIn =
                self->_providers.microsoftSignIn(launchLink, self->_secureStore);
            if (!signIn)
                co_return;
            const MailAccessFactory mailAccess = self->_providers.mailAccess;
            auto completing = completeMicrosoftSignIn(*signIn, workspace->settings(), self->_secureStore, mailAccess);
            // False means the link was no Microsoft redirect: nothing was written, so there is
            // nothing to reload.
            if (!co_await std::move(completing) || !workspace)
                co_return;
            auto loading = workspace->state().workspaceAccounts().load();
            co_await std::move(loading);
        };
        auto running = state.run(std::move(action), {.coordinate = true, .waitForCoordination = true});
        co_await std::move(running);
    }
    if (self)
        _completing = false;
}

} // namespace veltrano
