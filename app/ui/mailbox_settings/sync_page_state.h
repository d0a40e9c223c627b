#pragma once
// A sender-name or signature sync page without widgets: whether the record's
// mailbox sync is on, how many versions wait to upload, the versions held in
// the mailbox (two or more: a conflict to choose from), this device's value
// from before sync, and the page's own synchronisation every 30 s while the
// page is open and the application is in the foreground.
//
// Every action runs through perform(): busy while it runs, then a reload of
// the journal; a failure becomes the status sentence (a state error's own,
// else a fixed sentence) and the last loaded values stay on screen.

#include "platform/app_lifecycle.h"
#include "platform/clock.h"
#include "sync/automatic/automatic_sync.h"
#include "ui/mailbox_settings/busy_state.h"
#include "ui/mailbox_settings/sync_page_source.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltrano::mailbox_settings {

class SyncPageState : public BusyState {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kInterval{30};

    // The clock drives the periodic runs and must outlive the state.
    SyncPageState(std::unique_ptr<SyncPageSource> source, Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~SyncPageState() override;

    const SyncPageTexts &texts() const { return _source->texts(); }
    bool enabled() const { return _source->enabled(); }
    int pendingCount() const { return _pendingCount; }
    const std::optional<QString> &previousValue() const { return _previousValue; }
    const std::vector<json::Json> &heads() const { return _heads; }
    QString versionText(const json::Json &head) const { return _source->versionText(head, _heads.size() > 1); }
    // The periodic synchronisation, for tests and the screen's lifecycle.
    AutomaticSync &automatic() { return *_automatic; }

    // The first load; then the periodic runs start (at once when they may).
    QCoro::Task<void> open();
    // Foreground runs, background stops them.
    void applicationStateChanged(AppLifecycleState state);
    // Ends the periodic runs; nothing runs after it.
    QCoro::Task<void> close();

    QCoro::Task<void> enable();
    QCoro::Task<void> choose(std::size_t headIndex);
    QCoro::Task<void> restorePrevious();

    static QString fallbackSentence();

private:
    // `waitingFor`: what the progress bar says meanwhile.
    QCoro::Task<void> perform(std::function<QCoro::Task<void>()> action, QString waitingFor,
                              bool rethrowFailure = false);
    QSet<QString> headIds() const;

    // Shared with the actions under way: one still reading when the page
    // goes keeps its source until it ends.
    std::shared_ptr<SyncPageSource> _source;
    std::shared_ptr<AutomaticSync> _automatic;
    bool _shown = true;
    int _pendingCount = 0;
    std::optional<QString> _previousValue;
    std::vector<json::Json> _heads;
};

} // namespace veltrano::mailbox_settings
