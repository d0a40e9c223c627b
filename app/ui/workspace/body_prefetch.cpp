/*
 * start() picks the first message in the given list whose body is not loaded, marks its key in
 * flight and spawns step(). step() sleeps, re-checks the workspace, asks the gateway for the body,
 * saves it to the offline copy and then puts it into the list. start() and step() share _inFlight
 * and _pausedUntil. Every exit from step() that still has the workspace removes the key, and a
 * thrown failure sets the account's pause.
 */
#include "ui/workspace/body_prefetch.h"

#include "data/cache/mailbox_cache.h"

#include "core/async/spawn.h"
#include "diagnostics/diagnostic_log.h"
#include "mail/gateway/mail_provider.h"
#include "platform/clock.h"
#include "ui/workspace/workspace_claim.h"

#include <QPointer>

#include <algorithm>

using namespace std::chrono_literals;

namespace veltrano {

namespace {

constexpr auto kPrefetchDelay = 2s;
constexpr auto kPrefetchPause = 120s;

QString prefetchKey(const QString &accountId, const QString &path, const MailItem &item)
{
    // UIDVALIDITY is part of the key, so a mailbox whose uids were renumbered gets fresh keys. The
    // fields are joined with U+001F.
    return QStringList{accountId, path, QString::number(item.validity()), QString::number(item.uid())}.join(u'\x1f');
}

} // namespace

BodyPrefetch::BodyPrefetch(WorkspaceState &workspace, Clock &clock, const MailboxView &view,
                           const WorkspaceReading &reading, WorkspaceOfflineCopy &offlineCopy, InboxObservation &inbox)
    : _workspace(workspace), _clock(clock), _view(view), _reading(reading), _offlineCopy(offlineCopy), _inbox(inbox)
{
}

void BodyPrefetch::start(ClientAccount account, QString path, QList<MailItem> messages)
{
    if (!gateway::isYahoo(account) && !gateway::isGoogle(account))
        return;
    const auto paused = _pausedUntil.constFind(account.id());
    // An expired pause stays in the hash but no longer blocks.
    if (paused != _pausedUntil.constEnd() && *paused > _clock.now())
        return;
    const auto candidate =
        std::find_if(messages.cbegin(), messages.cend(), [](const MailItem &item) { return !item.bodyLoaded(); });
    if (candidate == messages.cend())
        return;
    const QString key = prefetchKey(account.id(), path, *candidate);
    if (_inFlight.contains(key))
        return;
    _inFlight.insert(key);
    async::spawn(step(std::move(account), std::move(path), *candidate, key));
}

QCoro::Task<void> BodyPrefetch::step(ClientAccount account, QString path, MailItem candidate, QString key)
{
    const QPointer<WorkspaceState> self(&_workspace);
    const WorkspaceClaim claim{self, _workspace.operationCounter(), account.id(), path};
    // The claim holds the counter, account and folder as they were at the start. undisturbed()
    // compares the workspace against them.
    const auto undisturbed = [&claim] { return ownsWorkspace(claim); };
    auto waiting = _clock.sleep(kPrefetchDelay);
    co_await std::move(waiting);
    if (!undisturbed() || _reading.openedMessage() || _workspace.busy()) {
        if (self)
            _inFlight.remove(key);
        co_return;
    }
    const std::shared_ptr<MailAccess> access = _workspace.gateway();
    try {
        auto reading = access->prefetchBody(account, candidate);
        const std::optional<MailItem> fetched = co_await std::move(reading);
        // A nullopt result saves nothing and sets no pause.
        if (fetched && self) {
            const MailItem message = *fetched;
            auto saving = _offlineCopy.write(
                [account, message](MailboxCache &cache) { return cache.saveMessage(account, message); });
            co_await std::move(saving);
            // The list is touched only if it is undisturbed and the message is still unloaded. A
            // body loaded meanwhile, for instance by opening the message, is not replaced.
            if (undisturbed()) {
                const MailboxView::MessageKey wanted = MailboxView::messageKey(message);
                const QList<MailItem> &messages = _view.messages();
                const bool stillUnloaded = std::any_of(messages.cbegin(), messages.cend(), [&](const MailItem &item) {
                    return MailboxView::messageKey(item) == wanted && !item.bodyLoaded();
                });
                if (stillUnloaded) {
                    _inbox.replaceMessage(message);
                    _workspace.redraw();
                }
            }
        }
    } catch (...) {
        // A thrown read pauses the account until now + 120 000 ms.
        if (self)
            _pausedUntil.insert(account.id(),
                                _clock.now().addMSecs(std::chrono::milliseconds(kPrefetchPause).count()));
        DiagnosticLog::record(QStringLiteral("provider_body_prefetch_paused"), {.providerHost = account.imapHost()});
    }
    if (self)
        _inFlight.remove(key);
}

} // namespace veltrano
