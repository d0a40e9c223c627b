/*
 * Holds the state of a sync settings page without widgets. Each user action and each periodic run
 * goes through perform(), which runs the action and then reads the journal, previous value and
 * heads from the source. It copies them into the page only if the object still exists. The
 * AutomaticSync built in the constructor calls back into perform() with rethrowFailure set, and
 * may start a run only while the page is shown, idle and enabled. open() loads once and then
 * activates the scheduler; close() and the destructor clear _shown and dispose of it.
 */
#include "ui/mailbox_settings/sync_page_state.h"

#include "core/async/spawn.h"

#include <QPointer>

namespace veltrano::mailbox_settings {

namespace {

QString loadingText() { return QStringLiteral("Reading saved versions…"); }
QString savingText() { return QStringLiteral("Saving the chosen version…"); }

} // namespace

SyncPageState::SyncPageState(std::unique_ptr<SyncPageSource> source, Clock &clock, QObject *parent)
    : BusyState(true, ShownKinds::state, fallbackSentence(), parent, loadingText()), _source(std::move(source))
{
    // The scheduler can outlive this object, since the destructor may leave its disposal to spawn,
    // so every callback holds a QPointer and does nothing once the page is gone.
    const QPointer<SyncPageState> guard(this);
    // The condition lambda lets a periodic run start only while the page is shown, no action is
    // running and the source has sync enabled; failure reports are dropped.
    _automatic = AutomaticSync::create(
        clock,
        [guard]() -> QCoro::Task<bool> {
            // The page was destroyed before the run began, so the run is skipped and reported as
            // false.
            if (!guard)
                co_return false;
            SyncPageSource *source = guard->_source.get();
            // rethrowFailure is true here so a failed sync reaches the scheduler; user actions
            // pass false and only show the failure.
            auto running = guard->perform([source] { return source->synchronize(); },
                                          QStringLiteral("Syncing with the mailbox…"), true);
            co_await std::move(running);
            co_return true;
        },
        [guard] { return guard && guard->_shown && !guard->busy() && guard->_source->enabled(); },
        [](AutomaticSyncState, std::exception_ptr) {}, kInterval,
        AutomaticSyncDelays{std::chrono::seconds(1), std::chrono::seconds(15), std::chrono::seconds(300)});
}

SyncPageState::~SyncPageState()
{
    // Cleared first so the condition lambda refuses any run the scheduler could still start before
    // disposal completes.
    _shown = false;
    // A run in progress keeps the scheduler alive and reports nothing.
    if (!_automatic->isDisposed())
        async::spawn(_automatic->dispose());
}

QString SyncPageState::fallbackSentence()
{
    return QStringLiteral("Mailbox sync could not finish. Saved changes remain on this device and will retry.");
}

QSet<QString> SyncPageState::headIds() const
{
    QSet<QString> ids;
    // Collects the id of each loaded head; equal ids collapse into one entry.
    for (const json::Json &head : _heads)
        ids.insert(json::asString(json::memberOrNull(head, "id")));
    return ids;
}

QCoro::Task<void> SyncPageState::perform(std::function<QCoro::Task<void>()> action, QString waitingFor,
                                         bool rethrowFailure)
{
    const QPointer<SyncPageState> guard(this);
    // The lambda captures the shared source, not this, so an action or read can finish after the
    // page is destroyed; only the final copy checks guard.
    auto running = runBusy([guard, source = _source, action]() -> QCoro::Task<void> {
        // The action runs before the reload so the journal reflects its result; if it throws, the
        // read and the copy are skipped and runBusy reports the failure in end.failure.
        auto acting = action();
        co_await std::move(acting);
        auto reading = source->read();
        SyncPageJournal journal = co_await std::move(reading);
        std::optional<QString> previous = source->previousValue();
        // All at once, and only after a whole load: a failed one keeps
        // what the page showed.
        if (guard) {
            guard->_previousValue = std::move(previous);
            guard->_heads = std::move(journal.heads);
            guard->_pendingCount = journal.pendingCount;
        }
    }, std::move(waitingFor));
    // Without rethrowFailure a failure stays inside runBusy's result, so callers such as choose()
    // carry on and still request a run.
    const ActionEnd end = co_await std::move(running);
    if (end.failure && rethrowFailure)
        std::rethrow_exception(end.failure);
}

QCoro::Task<void> SyncPageState::open()
{
    const QPointer<SyncPageState> guard(this);
    // An empty action makes this a plain reload under the loading text.
    auto loading = perform([]() -> QCoro::Task<void> { co_return; }, loadingText());
    co_await std::move(loading);
    // close() may have run during the load, and then the scheduler stays inactive.
    if (guard && _shown)
        _automatic->setActive(true);
}

void SyncPageState::applicationStateChanged(AppLifecycleState state)
{
    // Ignored after close so a foreground event cannot reactivate a disposed scheduler.
    if (_shown)
        _automatic->setActive(state == AppLifecycleState::resumed);
}

QCoro::Task<void> SyncPageState::close()
{
    _shown = false;
    auto disposing = _automatic->dispose();
    co_await std::move(disposing);
}

QCoro::Task<void> SyncPageState::enable()
{
    // Ignored while another action runs, so two actions never overlap.
    if (busy())
        co_return;
    const QPointer<SyncPageState> guard(this);
    SyncPageSource *source = _source.get();
    auto performing = perform([source] { return source->enable(); }, QStringLiteral("Turning on mailbox sync…"));
    co_await std::move(performing);
    // A run is requested only when enabling actually took effect.
    if (guard && _source->enabled())
        _automatic->request();
}

QCoro::Task<void> SyncPageState::choose(std::size_t headIndex)
{
    // An out-of-range index, such as 2 with two heads loaded, is ignored.
    if (busy() || headIndex >= _heads.size())
        co_return;
    const QPointer<SyncPageState> guard(this);
    SyncPageSource *source = _source.get();
    // The head is copied and the ids computed now, so a reload during the save cannot change what
    // is sent.
    auto performing = perform([source, head = _heads[headIndex], ids = headIds()] { return source->choose(head, ids); },
                              savingText());
    co_await std::move(performing);
    if (guard)
        _automatic->request();
}

QCoro::Task<void> SyncPageState::restorePrevious()
{
    if (busy())
        co_return;
    const QPointer<SyncPageState> guard(this);
    SyncPageSource *source = _source.get();
    auto performing = perform([source, ids = headIds()] { return source->restorePrevious(ids); }, savingText());
    co_await std::move(performing);
    if (guard)
        _automatic->request();
}

} // namespace veltrano::mailbox_settings
