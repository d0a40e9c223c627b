#pragma once
// The review of provider drafts in conflict, one after another in ascending
// id order: the first remaining id is the draft on screen. For each it
// loads this device's version and every competing provider version, and
// writes the user's pick as a new combined revision. A draft that fails to
// load stays first; a successful pick moves on, and after the last one the
// review is finished. Nothing of this state is stored: leaving early keeps
// the remaining conflicts, and the next sync pass reports them again.
//
// Every action runs through one busy wrapper: a failure becomes one error
// sentence and never escapes.

#include "data/drafts/sqlite_draft_repository.h"
#include "domain/client_account.h"
#include "sync/provider_drafts/provider_draft_sync.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>

namespace veltrano {

namespace gateway {
class MailGateway;
}

namespace provider_drafts {

// One card of the review.
struct ConflictChoice {
    QString value; // "local" or a version's revision marker
    QString title;
    QString subtitle;
};

class ProviderDraftConflictsState : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype previewLength = 180;
    using Loader = std::function<QCoro::Task<ProviderConflictRecord>(ClientAccount, QString)>;

    // Repository and gateway must outlive the state. `load` replaces the
    // gateway's loading (tests).
    ProviderDraftConflictsState(SqliteDraftRepository &drafts, gateway::MailGateway &gateway, ClientAccount account,
                                const QSet<QString> &draftIds, QObject *parent = nullptr);
    ProviderDraftConflictsState(SqliteDraftRepository &drafts, Loader load, ClientAccount account,
                                const QSet<QString> &draftIds, QObject *parent = nullptr);

    const QStringList &remaining() const { return _remaining; }
    const std::optional<ProviderConflictRecord> &loaded() const { return _loaded; }
    const std::optional<QString> &selection() const { return _selection; }
    const std::optional<QString> &error() const { return _error; }
    bool busy() const { return _busy; }
    bool finished() const { return _finished; }

    QString heading() const;
    // The cards in order: this device first, then the provider versions;
    // none without a loaded conflict with a local route.
    QList<ConflictChoice> choices() const;
    bool canResolve() const { return !_busy && _loaded && _loaded->route && _selection; }

    // Loads the first remaining id (finishes when none is left).
    QCoro::Task<void> load();
    // Ignored while busy.
    void select(const QString &value);
    // Writes the selected version; does nothing unless canResolve().
    QCoro::Task<void> resolve();
    // The screen has gone: later results change nothing.
    void close() { _closed = true; }

    // White space runs become one space, trimmed; past 180 characters the
    // first 180 and "…".
    static QString preview(const QString &body);

Q_SIGNALS:
    void changed();
    void done();

private:
    QCoro::Task<void> _apply();
    void _finish();

    SqliteDraftRepository &_drafts;
    Loader _load;
    ClientAccount _account;
    QStringList _remaining;
    std::optional<ProviderConflictRecord> _loaded;
    std::optional<QString> _selection;
    std::optional<QString> _error;
    bool _busy = true;
    bool _closed = false;
    bool _finished = false;
};

} // namespace provider_drafts
} // namespace veltrano
