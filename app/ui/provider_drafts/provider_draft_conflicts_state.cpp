/*
 * Holds the review of a set of conflicting provider drafts, one draft at a time. The ids are
 * sorted, the front one is loaded, and its versions become choices alongside "local" for this
 * device. resolve() applies the selection, removes that id and loads the next, emitting done when
 * none remain. _busy blocks selection and resolution during a load or apply, while _closed and a
 * QPointer keep a resumed task from touching a closed or destroyed object. Each change emits
 * changed for the screen to redraw.
 */
#include "ui/provider_drafts/provider_draft_conflicts_state.h"

#include "core/errors.h"
#include "sync/provider_drafts/provider_draft_import.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace veltrano::provider_drafts {

namespace {

// Choice value for this device's draft; every other choice carries a version's revision.
const QString localChoice = QStringLiteral("local");

} // namespace

ProviderDraftConflictsState::ProviderDraftConflictsState(SqliteDraftRepository &drafts, gateway::MailGateway &gateway,
                                                         ClientAccount account, const QSet<QString> &draftIds,
                                                         QObject *parent)
    : ProviderDraftConflictsState(
          drafts,
          [&drafts, &gateway](ClientAccount forAccount, QString draftId) -> QCoro::Task<ProviderConflictRecord> {
              // Only loadConflict is used: no enrolment, no callbacks.
              ProviderDraftSync sync(drafts, gateway, false);
              auto loading = sync.loadConflict(std::move(forAccount), std::move(draftId));
              co_return co_await std::move(loading);
          },
          std::move(account), draftIds, parent)
{
}

ProviderDraftConflictsState::ProviderDraftConflictsState(SqliteDraftRepository &drafts, Loader load,
                                                         ClientAccount account, const QSet<QString> &draftIds,
                                                         QObject *parent)
    : QObject(parent), _drafts(drafts), _load(std::move(load)), _account(std::move(account)),
      _remaining(draftIds.values())
{
    // Sorted so drafts are always reviewed in the same order whatever order the set gives.
    std::sort(_remaining.begin(), _remaining.end());
}

QString ProviderDraftConflictsState::heading() const
{
    const qsizetype n = _remaining.size();
    // Example: 1 gives "1 draft conflict to review" and 3 gives "3 draft conflicts to review".
    return QStringLiteral("%1 draft conflict%2 to review").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
}

QString ProviderDraftConflictsState::preview(const QString &body)
{
    // Static so the pattern is compiled once; the Unicode option lets \s match Unicode white space
    // as well.
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    // Example: "Hi\n\n  there " becomes "Hi there"; a text longer than previewLength keeps its
    // first previewLength characters followed by an ellipsis.
    QString text = QString(body).replace(whiteSpace, QStringLiteral(" ")).trimmed();
    if (text.size() > previewLength)
        text = text.left(previewLength) + QStringLiteral("…");
    return text;
}

QList<ConflictChoice> ProviderDraftConflictsState::choices() const
{
    QList<ConflictChoice> out;
    // Without a route there is nothing to choose between, so the list stays empty.
    if (!_loaded || !_loaded->route)
        return out;
    out.append({localChoice, QStringLiteral("This device"),
                _loaded->route->deleted ? QStringLiteral("Deleted on this device")
                                        : QStringLiteral("Keep the draft currently saved here")});
    for (const ProviderDraftContents &version : _loaded->versions) {
        // A deleted version has no subject or body to show, so it gets fixed texts.
        if (version.upload.isDeleted()) {
            out.append({version.upload.revision(), QStringLiteral("Deleted on another device"),
                        QStringLiteral("Choose this to delete the draft everywhere")});
            continue;
        }
        const QString subject = version.draft.subject();
        const QString shown = preview(version.draft.body());
        // Fallback texts keep a card from being blank when the subject or body is empty.
        out.append({version.upload.revision(), subject.isEmpty() ? QStringLiteral("Untitled version") : subject,
                    shown.isEmpty() ? QStringLiteral("Empty message") : shown});
    }
    return out;
}

void ProviderDraftConflictsState::_finish()
{
    _finished = true;
    Q_EMIT done();
}

QCoro::Task<void> ProviderDraftConflictsState::load()
{
    if (_closed)
        co_return;
    // No drafts remain, so the review ends without loading.
    if (_remaining.isEmpty()) {
        _finish();
        co_return;
    }
    const QPointer<ProviderDraftConflictsState> self(this);
    _busy = true;
    _error.reset();
    // Cleared before awaiting so the screen shows the progress bar, not the previous draft.
    _loaded.reset();
    _selection.reset();
    Q_EMIT changed();
    try {
        auto loading = _load(_account, _remaining.front());
        ProviderConflictRecord record = co_await std::move(loading);
        // The page closed or this object was destroyed during the load, so nothing is written.
        if (!self || _closed)
            co_return;
        const bool localDeleted = record.route && record.route->deleted;
        _loaded = std::move(record);
        // When this device deleted the draft, nothing is preselected and a version must be picked.
        if (!localDeleted)
            _selection = localChoice;
    } catch (...) {
        // Every failure gives the same sentence; the id stays at the front of _remaining.
        if (self && !_closed)
            _error = QStringLiteral("These versions changed while they were loading. Refresh and try again.");
    }
    if (self && !_closed) {
        _busy = false;
        Q_EMIT changed();
    }
}

void ProviderDraftConflictsState::select(const QString &value)
{
    // Ignored during a load or apply so the selection cannot change under it.
    if (_busy)
        return;
    _selection = value;
    Q_EMIT changed();
}

QCoro::Task<void> ProviderDraftConflictsState::_apply()
{
    // Reads the loaded record, its route and the selection without checks; it is called only from
    // resolve().
    const ProviderConflictRecord &conflict = *_loaded;
    const ProviderDraftRoute &route = *conflict.route;
    ProviderDraftImport import(_drafts);
    const auto chosen = std::find_if(conflict.versions.cbegin(), conflict.versions.cend(),
                                     [&](const ProviderDraftContents &version) {
                                         return version.upload.revision() == *_selection;
                                     });
    const bool local = *_selection == localChoice;
    // A selection matching neither "local" nor a loaded revision is rejected before anything is
    // written.
    if (!local && chosen == conflict.versions.cend())
        throw StateError(QStringLiteral("Choose a visible reviewed provider version."));
    // A live version from another device is imported as the resolution.
    if (!local && !chosen->upload.isDeleted()) {
        auto resolving = import.resolveProviderDraftUsingRemote(route.id, route.sourceRevision, conflict.index,
                                                                conflict.versions, *_selection);
        co_await std::move(resolving);
        co_return;
    }
    // Both the local choice and a deleted remote version keep the local content in the merge.
    auto keeping =
        import.resolveProviderDraftKeepingLocal(route.id, route.sourceRevision, conflict.index, conflict.versions);
    const Draft merged = co_await std::move(keeping);
    // A deletion chosen from either side: the merge keeps the local content
    // (an empty draft for a local deletion) under a live route, so the
    // deletion is recorded on top of it; otherwise every device would adopt
    // the merge as a live empty draft.
    if (!local || route.deleted) {
        // The deletion is recorded against the merged draft's revision.
        auto deleting = _drafts.deleteProviderDraft(route.id, merged.revision());
        co_await std::move(deleting);
    }
}

QCoro::Task<void> ProviderDraftConflictsState::resolve()
{
    // Returns at once while nothing can be resolved or after close.
    if (!canResolve() || _closed)
        co_return;
    const QPointer<ProviderDraftConflictsState> self(this);
    _busy = true;
    _error.reset();
    Q_EMIT changed();
    try {
        auto applying = _apply();
        co_await std::move(applying);
    } catch (...) {
        if (self && !_closed) {
            _busy = false;
            _error = QStringLiteral(
                "The draft changed while you were choosing. Nothing was discarded; refresh and review it again.");
            Q_EMIT changed();
        }
        co_return;
    }
    if (!self || _closed)
        co_return;
    // The resolved draft is dropped only after a successful apply; load() then shows the next one
    // or emits done.
    _remaining.removeFirst();
    auto next = load();
    co_await std::move(next);
}

} // namespace veltrano::provider_drafts
