#include "ui/workspace/body_prefetch.h"

#include "data/cache/mailbox_cache.h"

#include "core/async/spawn.h"
#include "diagnostics/diagnostic_log.h"
#include "mail/gateway/mail_provider.h"
#include "platform/clock.h"
#include "ui/workspace/workspace_state.h"

#include <QPointer>

#include <algorithm>

using namespace std::chrono_literals;

namespace veltrano {

namespace {

constexpr auto kPrefetchDelay = 2s;
constexpr auto kPrefetchPause = 120s;

QString prefetchKey(const QString &accountId, const QString &path, const MailItem &item)
{
    return QStringList{accountId, path, QString::number(item.validity()), QString::number(item.uid())}.join(u'\x1f');
}

} // namespace

BodyPrefetch::BodyPrefetch(WorkspaceState &workspace, Clock &clock) : _workspace(workspace), _clock(clock) {}

void BodyPrefetch::start(ClientAccount account, QString path, QList<MailItem> messages)
{
    if (!gateway::isYahoo(account) && !gateway::isGoogle(account))
        return;
    const auto paused = _pausedUntil.constFind(account.id());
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
    const int counter = _workspace.operationCounter();
    const auto undisturbed = [&] {
        return self && self->operationCounter() == counter && self->selectedAccount() &&
               self->selectedAccount()->id() == account.id() && self->currentFolder() == path;
    };
    auto waiting = _clock.sleep(kPrefetchDelay);
    co_await std::move(waiting);
    if (!undisturbed() || _workspace.openedMessage() || _workspace.busy()) {
        if (self)
            _inFlight.remove(key);
        co_return;
    }
    const std::shared_ptr<MailAccess> access = _workspace.gateway();
    try {
        auto reading = access->prefetchBody(account, candidate);
        const std::optional<MailItem> fetched = co_await std::move(reading);
        if (fetched && self) {
            const MailItem message = *fetched;
            auto saving = _workspace.cacheWrite(
                [account, message](MailboxCache &cache) { return cache.saveMessage(account, message); });
            co_await std::move(saving);
            if (undisturbed()) {
                const MailboxView::MessageKey wanted = MailboxView::messageKey(message);
                const QList<MailItem> &messages = _workspace.messages();
                const bool stillUnloaded = std::any_of(messages.cbegin(), messages.cend(), [&](const MailItem &item) {
                    return MailboxView::messageKey(item) == wanted && !item.bodyLoaded();
                });
                if (stillUnloaded)
                    _workspace.replace(message);
            }
        }
    } catch (...) {
        if (self)
            _pausedUntil.insert(account.id(),
                                _clock.now().addMSecs(std::chrono::milliseconds(kPrefetchPause).count()));
        DiagnosticLog::record(QStringLiteral("provider_body_prefetch_paused"), {.providerHost = account.imapHost()});
    }
    if (self)
        _inFlight.remove(key);
}

} // namespace veltrano
