/*
 * Implements the busy cycle the settings states inherit: runBusy sets busy and the wait text,
 * clears the status and emits changed(), awaits the action while catching any exception, then
 * turns a failure into the status sentence through statusSentence and emits changed() again.
 */
#include "ui/mailbox_settings/busy_state.h"

#include <QPointer>

namespace veltrano::mailbox_settings {

BusyState::BusyState(bool startsBusy, ShownKinds shown, QString fallback, QObject *parent, QString busyText)
    : QObject(parent), _busy(startsBusy), _shown(shown), _fallback(std::move(fallback)), _busyText(std::move(busyText))
{
}

QCoro::Task<ActionEnd> BusyState::runBusy(std::function<QCoro::Task<void>()> action, QString waitingFor)
{
    // The action may end with the state destroyed, so the guard is taken before anything is
    // awaited.
    const QPointer<BusyState> guard(this);
    _busy = true;
    _busyText = std::move(waitingFor);
    _statusMessage.reset();
    Q_EMIT changed();
    std::exception_ptr failure;
    try {
        auto acting = action();
        co_await std::move(acting);
    } catch (...) {
        failure = std::current_exception();
    }
    // A destroyed state is not touched; the failure is only returned.
    if (!guard)
        co_return ActionEnd{failure};
    if (failure)
        _statusMessage = statusSentence(failure, _shown, _fallback);
    _busy = false;
    Q_EMIT changed();
    co_return ActionEnd{failure};
}

} // namespace veltrano::mailbox_settings
