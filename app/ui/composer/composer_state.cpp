/*
 * Holds a message being composed and runs its lifecycle: it is seeded from a draft or an original
 * mail, edited with a delayed autosave, saved to the draft repository, given files, closed,
 * discarded or sent. Every visible change ends with changed, which the screen redraws from. The
 * flags _busy, _saving, _discarding, _sent, _draftConflict and _forwardPending decide which
 * actions may start. Each coroutine holds a QPointer to this object and, after each co_await,
 * checks that pointer and _shown before touching fields. Saves run one at a time, and later
 * callers await the outcome of the save already running; _finish is the one place that clears
 * _shown and emits closed.
 */
#include "ui/composer/composer_state.h"

#include "core/async/shared_outcome.h"
#include "core/async/spawn.h"
#include "core/direction_controls.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/white_space.h"
#include "data/settings/mail_signature_store.h"
#include "domain/draft_changed.h"
#include "domain/files/safe_attachment_name.h"
#include "domain/mail_failure.h"
#include "domain/mail_send_input.h"
#include "domain/mail_signature.h"
#include "ui/composer/composer_texts.h"
#include "sync/provider_drafts/draft_state.h"
#include "ui/composer/reply_recipients.h"

namespace veltrano::composer {
namespace {

// Addresses and the subject are trimmed, but the body never is, so its leading blank lines and
// indentation are kept in saves and sends.
QString trimmed(const QString &text) { return trimWhiteSpace(text).toString(); }

// Shown when a save stored the text but edits arrived while it ran, so another autosave is due.
const QString kSavingShortly = QStringLiteral("Saving your latest changes shortly…");
const QString kConflict =
    QStringLiteral("This draft changed on another device. Save a new copy to keep your edits without replacing it.");
const QString kAttachFailed =
    QStringLiteral("Could not attach this file. Use at most 10 files totaling 10 MB; local storage may also be full.");
const QString kFilesUnavailable = QStringLiteral(
    "Some original files are unavailable. Reopen the original message online to download them, or continue without "
    "its files.");
const QString kFilesOverLimit = QStringLiteral(
    "The original files exceed the limit of 10 files totaling 10 MB. Continue without them and attach the files you "
    "want separately.");

// Per-draft flags such as "deleted" and "sent" are read from the store under this key, and
// _newDraftId skips any id that already has a record under it.
QString draftStateKey(const QString &id) { return QStringLiteral("draft-state:") + id; }

} // namespace

// Kept behind a shared_ptr so that waiters can still await the outcome after _pendingSave has been
// reset.
struct ComposerState::PendingSave {
    async::SharedOutcome<bool> outcome;
};

// A reopened draft takes precedence: all its fields are used and it becomes _current. Otherwise
// recipients come from the original only for replies, and Bcc stays empty.
ComposerState::ComposerState(ComposerInputs inputs, QObject *parent) : QObject(parent), _in(std::move(inputs))
{
    const MailItem *original = _in.original ? &*_in.original : nullptr;
    ReplyRecipients recipients;
    if (original && !_in.forward)
        recipients = replyRecipients(*original, _in.account.email(), _in.replyAll);
    if (_in.draft) {
        const Draft &d = *_in.draft;
        _to = d.to();
        _cc = d.cc();
        _bcc = d.bcc();
        _subject = d.subject();
        _body = d.body();
        _replyContext = d.replyContext();
        _files = d.attachments();
        _current = d;
    } else {
        _to = recipients.to;
        _cc = recipients.cc;
        _subject = initialSubject(original, _in.forward);
        _body = initialBody(original, _in.forward, readMailSignature(_in.store, _in.account.id()));
        if (original && !_in.forward)
            _replyContext = original->replyContext();
        // True for a forward whose original lists attachments or has a truncated attachment list.
        // _busy then starts true, so continueWithoutOriginalFiles is refused until
        // prepareForwardFiles has run once and cleared it.
        _forwardPending =
            original && _in.forward && (!original->attachments().isEmpty() || original->attachmentsTruncated());
    }
    // A reply-all whose original had other recipients opens with Cc shown; a plain new message
    // keeps it hidden until revealCopies.
    _showCopies = !_cc.isEmpty() || !_bcc.isEmpty();
    if (_forwardPending)
        _busy = true;
}

ComposerState::~ComposerState() = default;

QString ComposerState::title() const { return composerTitle(_in.original.has_value(), _in.forward, _in.replyAll); }

bool ComposerState::fileMissing(const DraftAttachment &file) const { return !_in.repository.hasAttachment(file); }

bool ComposerState::missingFiles() const
{
    return std::any_of(_files.begin(), _files.end(), [this](const DraftAttachment &f) { return fileMissing(f); });
}

bool ComposerState::sendEnabled() const
{
    // Send stays off while any attached file lacks stored bytes, and while forward files are
    // pending or a conflict is open.
    return !_busy && !_saving && !_draftConflict && !_sent && !_forwardPending && !missingFiles();
}

bool ComposerState::attachEnabled() const
{
    // Only the file count is checked here; the byte budget is enforced inside attach.
    return !_busy && !_sent && !_forwardPending && _files.size() < kMaxFiles;
}

qint64 ComposerState::_attachedBytes() const
{
    qint64 total = 0;
    for (const DraftAttachment &f : _files)
        total += f.size();
    return total;
}

// ---- editing ----

void ComposerState::_edited()
{
    // Every edit marks the composer dirty and bumps the generation that _performSave compares
    // against. It also restarts the autosave delay, so continuous typing keeps pushing the save
    // later.
    _dirty = true;
    ++_editGeneration;
    _scheduleAutosave();
    Q_EMIT changed();
}

// Unchanged text is ignored, so a repeated signal neither marks the composer dirty nor restarts
// the timer.
void ComposerState::setTo(const QString &text) { if (text != _to) { _to = text; _edited(); } }
void ComposerState::setCc(const QString &text) { if (text != _cc) { _cc = text; _edited(); } }
void ComposerState::setBcc(const QString &text) { if (text != _bcc) { _bcc = text; _edited(); } }
void ComposerState::setSubject(const QString &text) { if (text != _subject) { _subject = text; _edited(); } }
void ComposerState::setBody(const QString &text) { if (text != _body) { _body = text; _edited(); } }

// Revealing the fields changes only the view: the draft is not marked dirty.
void ComposerState::revealCopies()
{
    _showCopies = true;
    Q_EMIT changed();
}

void ComposerState::removeFile(qsizetype index)
{
    // The same busy and sent guard as the Remove buttons' enablement, plus a range check for
    // indices from stale rows.
    if (index < 0 || index >= _files.size() || _busy || _sent)
        return;
    // The blob stays: an older revision or the outbox may still name it.
    _files.removeAt(index);
    _edited();
}

void ComposerState::continueWithoutOriginalFiles()
{
    if (_busy)
        return;
    // Marking the composer dirty means the next save stores the draft without the original's
    // files.
    _forwardPending = false;
    _forwardFilesError.reset();
    _edited();
}

void ComposerState::_setStatus(std::optional<QString> text)
{
    _statusMessage = std::move(text);
    Q_EMIT changed();
}

// Returns the first provider stop whose id is this draft's local id or its route's provider draft
// id. It returns nothing when there is no stops callback, no saved draft, or no stops.
std::optional<ProviderDraftStop> ComposerState::_syncStop() const
{
    if (!_in.draftStops || !_current)
        return std::nullopt;
    const QList<ProviderDraftStop> stops = _in.draftStops();
    if (stops.isEmpty())
        return std::nullopt;
    // A stop names a mirrored draft by its provider draft id, a draft not
    // yet mirrored by its local id.
    QStringList ids{_current->id()};
    try {
        if (const std::optional<ProviderDraftRoute> route = _in.repository.providerLedger().readRoute(_current->id()))
            ids << route->draftId;
    } catch (...) {
        // Without its route the draft is matched by its local id alone.
    }
    for (const ProviderDraftStop &stop : stops) {
        if (ids.contains(stop.draftId))
            return stop;
    }
    return std::nullopt;
}

// ---- autosave ----

void ComposerState::_cancelAutosave() { _autosaveTimer.reset(); }

// Cancelling first makes each call restart the full kAutosaveDelay. No timer is armed while a
// conflict is open, after sending, or during a discard.
void ComposerState::_scheduleAutosave()
{
    _cancelAutosave();
    if (_draftConflict || _sent || _discarding)
        return;
    // The timer dies with this object, so the call never outlives it.
    _autosaveTimer = _in.clock.startTimer(kAutosaveDelay, [this] {
        _autosaveTimer.reset();
        _autosave();
    });
}

void ComposerState::_autosave()
{
    // An automatic save runs only in a quiet moment; anything that would make save() refuse or
    // clash is checked here first.
    if (!_shown || !_dirty || _busy || _saving || _discarding || _sent || _draftConflict || _forwardPending ||
        missingFiles())
        return;
    async::spawn(save(true));
}

// Pausing skips the remaining delay and saves at once, if _autosave's conditions allow it.
void ComposerState::applicationPaused()
{
    _cancelAutosave();
    _autosave();
}

// The autosave was not restarted while paused; resuming restarts the full delay only if there are
// unsaved edits.
void ComposerState::applicationResumed()
{
    if (_dirty)
        _scheduleAutosave();
}

// ---- saving ----

QCoro::Task<bool> ComposerState::save(bool automatic)
{
    // A second caller shares the running save's result instead of starting a parallel write of the
    // same draft.
    if (_pendingSave) {
        const async::SharedOutcome<bool> running = _pendingSave->outcome;
        co_return co_await running;
    }
    // Refused without any attempt: such states either have nothing to save or must not overwrite
    // the stored draft.
    if (!_shown || _sent || _discarding || _draftConflict || _forwardPending || missingFiles())
        co_return false;
    _cancelAutosave();
    const auto flight = std::make_shared<PendingSave>();
    _pendingSave = flight;
    const QPointer<ComposerState> self(this);
    auto performing = _performSave(automatic);
    const bool stored = co_await std::move(performing);
    // The outcome is set before the self check, so coroutines waiting on it resume even when this
    // object is gone.
    flight->outcome.setValue(stored);
    if (self) {
        // A later save may have replaced _pendingSave already; only this flight's own entry is
        // cleared.
        if (_pendingSave == flight)
            _pendingSave.reset();
        // Edits made during the save leave the composer dirty, so an autosave is armed for them.
        if (_shown && stored && _dirty)
            _scheduleAutosave();
    }
    co_return stored;
}

QString ComposerState::_newDraftId()
{
    // The account id, "--", then microseconds since the epoch. A copy saved
    // in the same microsecond as a draft of ours would take over that
    // draft's id and fail as a conflict, so the time moves on past any id
    // that is already stored.
    qint64 micros = _in.clock.now().toMSecsSinceEpoch() * 1000;
    const QString prefix = _in.account.id() + QStringLiteral("--");
    // Each clash moves the number on by one: if prefix+N is the conflicted draft's id, is pending
    // in the repository, or has a state record, prefix+(N+1) is tried next, and so on.
    while (prefix + QString::number(micros) == _previousId || _in.repository.hasPending(prefix + QString::number(micros)) ||
           _in.store.read(draftStateKey(prefix + QString::number(micros))).has_value())
        ++micros;
    return prefix + QString::number(micros);
}

bool ComposerState::_draftStateSet(const QString &id, const char *key)
{
    const std::optional<json::Json> state = _in.store.read(draftStateKey(id));
    // True only when the record is a JSON object whose value under the key is exactly true; a
    // missing record, a non-object or any other value gives false.
    return state && state->is_object() && state->contains(key) && (*state)[key] == true;
}

QCoro::Task<bool> ComposerState::_performSave(bool automatic)
{
    const DraftMailbox accountMailbox = _in.account.draftMailbox();
    // A draft whose stored mailbox differs from the account's is never saved from here.
    if (_current && _current->mailbox() && *_current->mailbox() != accountMailbox) {
        _setStatus(QStringLiteral("This draft belongs to a different mailbox. Reopen it from its original account."));
        co_return false;
    }
    // The text is taken together with the generation: an edit that arrives
    // from here on is not in this save and keeps the composer dirty.
    const int generation = _editGeneration;
    // Only the body is kept untrimmed; the stored addresses and subject are the trimmed forms.
    const DraftContent content{.to = trimmed(_to),
                               .cc = trimmed(_cc),
                               .bcc = trimmed(_bcc),
                               .subject = trimmed(_subject),
                               .body = _body,
                               .replyContext = _replyContext,
                               .attachments = _files};
    _saving = true;
    // A manual save marks the composer busy, which blocks the other actions and shows progress; an
    // autosave sets only _saving, so typing goes on.
    if (!automatic)
        _busy = true;
    _setStatus(QStringLiteral("Saving draft…"));
    const QPointer<ComposerState> self(this);
    bool stored = false;
    std::optional<QString> failure;
    bool conflict = false;
    try {
        // A draft already flagged deleted or sent on this device counts as a conflict before
        // anything is written.
        if (_current && (_draftStateSet(_current->id(), "deleted") || _draftStateSet(_current->id(), "sent")))
            throw DraftChanged(kConflict);
        QString id = _current ? _current->id() : QString();
        if (id.isEmpty())
            id = _newDraftId();
        // A new draft takes the account's mailbox and revision 0; an existing one keeps its
        // mailbox and passes its current revision.
        const Draft draft(id, _current && _current->mailbox() ? _current->mailbox() : std::optional(accountMailbox),
                          _current ? _current->revision() : 0, _in.clock.now().toUTC(), content);
        auto saving = _in.repository.save(draft);
        Draft saved = co_await std::move(saving);
        // The stored result becomes _current only while the composer is still open.
        if (self && _shown) {
            _current = std::move(saved);
            stored = true;
        }
    } catch (const DraftChanged &) {
        conflict = true;
    } catch (...) {
        failure = QStringLiteral("Could not save. Your text is still here; retry before closing.");
    }
    if (failure && self && _shown && _current) {
        // A mirrored draft that another device deleted or sent arrives here
        // as a deleted route, which refuses every save. That is the same
        // situation as a newer version elsewhere: only a new draft keeps the
        // text.
        auto checking = _draftGone(_current->id());
        conflict = co_await std::move(checking);
    }
    if (!self || !_shown)
        co_return stored;
    if (stored) {
        // Example: generation 5 is captured, the person types during the write, and
        // _editGeneration becomes 6; _dirty stays true, the status reads "shortly", and save()
        // arms another autosave.
        _dirty = generation != _editGeneration;
        if (_dirty)
            _statusMessage = kSavingShortly;
        else if (const std::optional<ProviderDraftStop> stop = _syncStop())
            _statusMessage = QStringLiteral("Draft saved on this device. %1 %2").arg(stop->sentence, stop->wayOut);
        else if (_in.account.oauthProvider() == QStringLiteral("microsoft_graph"))
            _statusMessage = QStringLiteral("Draft saved on this device.");
        else
            _statusMessage = QStringLiteral("Draft saved. Other signed-in devices receive it automatically.");
    } else if (conflict) {
        // Autosave stays off from here until saveCopy clears the conflict.
        _draftConflict = true;
        _cancelAutosave();
        _statusMessage = kConflict;
    } else {
        _statusMessage = failure;
    }
    _saving = false;
    if (!automatic)
        _busy = false;
    Q_EMIT changed();
    co_return stored;
}

// Gives true only when the lookup succeeds and finds no draft with this id.
QCoro::Task<bool> ComposerState::_draftGone(QString id)
{
    try {
        auto finding = _in.repository.findById(std::move(id));
        co_return !(co_await std::move(finding)).has_value();
    } catch (...) {
        // Unreadable is not gone: the plain failure and its retry stand.
        co_return false;
    }
}

// Dropping _current makes the next save take a fresh id, and _previousId keeps that new id from
// equalling the conflicted draft's id.
QCoro::Task<void> ComposerState::saveCopy()
{
    if (!_draftConflict || _busy || _saving || missingFiles())
        co_return;
    _previousId = _current ? _current->id() : QString();
    _current.reset();
    _draftConflict = false;
    auto saving = save();
    co_await std::move(saving);
}

// ---- closing and deleting ----

void ComposerState::_finish(std::optional<ComposerResult> result)
{
    // Checking _shown makes a second call do nothing, so closed is emitted at most once.
    if (!_shown)
        return;
    _shown = false;
    _cancelAutosave();
    Q_EMIT closed(std::move(result));
}

// Dereferences _current; the send path calls it only after a successful save has set _current.
void ComposerState::_markDraftState(const QString &key) { markDraftState(_in.store, _current->id(), key); }

QCoro::Task<void> ComposerState::_deleteStoredDraft()
{
    if (!_current)
        co_return;
    auto deleting = deleteStoredDraft(_in.store, _in.repository, *_current);
    co_await std::move(deleting);
}

QCoro::Task<void> ComposerState::close()
{
    // A busy composer cannot close. The caller sees no change and retries once the running action
    // ends.
    if (!_shown || _busy || _discarding)
        co_return;
    const QPointer<ComposerState> self(this);
    _cancelAutosave();
    // Waiting for the running save lets the choices below rely on its result: its conflict or its
    // remaining dirty state.
    if (_pendingSave) {
        const async::SharedOutcome<bool> running = _pendingSave->outcome;
        co_await running;
        if (!self || !_shown)
            co_return;
    }
    if (_sent) {
        _finish(ComposerResult{_statusMessage});
        co_return;
    }
    if (_draftConflict) {
        auto closing = _closeInConflict();
        co_await std::move(closing);
        co_return;
    }
    // A reopened draft, or a new message that was never edited or saved, closes without the
    // save-or-discard question; a dirty reopened draft is saved first.
    if (_in.draft || (!_dirty && !_current)) {
        if (_dirty) {
            auto saving = save();
            co_await std::move(saving);
            if (!self || !_shown)
                co_return;
        }
        if (_draftConflict) {
            auto closing = _closeInConflict();
            co_await std::move(closing);
            co_return;
        }
        // The save failed without a conflict, so the unsaved text is kept unless the person
        // explicitly discards it.
        if (_dirty) {
            auto asking = _in.questions.confirm(
                {QStringLiteral("Discard unsaved changes?"),
                 QStringLiteral("Your latest changes could not be saved. Keep editing to retry, or discard only the "
                                "unsaved changes."),
                 QStringLiteral("Keep editing"), QStringLiteral("Discard changes")});
            const std::optional<bool> discardChanges = co_await std::move(asking);
            if (self && _shown && discardChanges == true)
                _finish(std::nullopt);
            co_return;
        }
        _finish(std::nullopt);
        co_return;
    }
    auto asking = _in.questions.saveOnClose();
    const std::optional<CloseChoice> choice = co_await std::move(asking);
    if (!self || !_shown)
        co_return;
    // No answer counts as keep editing; the autosave cancelled above is re-armed when there are
    // unsaved edits.
    if (!choice || *choice == CloseChoice::keepEditing) {
        if (_dirty)
            _scheduleAutosave();
        co_return;
    }
    if (*choice == CloseChoice::save) {
        if (!_dirty) {
            _finish(std::nullopt);
            co_return;
        }
        auto saving = save();
        const bool stored = co_await std::move(saving);
        if (!self || !_shown)
            co_return;
        if (stored) {
            _finish(std::nullopt);
        } else if (_draftConflict) {
            auto closing = _closeInConflict();
            co_await std::move(closing);
        }
        co_return;
    }
    // Choosing discard deletes the stored draft; _discarding blocks saves and autosaves while the
    // delete runs.
    _discarding = true;
    Q_EMIT changed();
    auto discarding = _deleteAndClose(QStringLiteral("Could not discard this draft. Your text is still here."));
    co_await std::move(discarding);
}

QCoro::Task<void> ComposerState::_closeInConflict()
{
    // The stored draft is no longer ours to overwrite or delete: the text
    // either becomes a new draft or only the unsaved text is dropped.
    const QPointer<ComposerState> self(this);
    auto asking = _in.questions.saveAsNewOnClose();
    const std::optional<CloseChoice> choice = co_await std::move(asking);
    if (!self || !_shown || !choice || *choice == CloseChoice::keepEditing)
        co_return;
    if (*choice == CloseChoice::discard) {
        _finish(std::nullopt);
        co_return;
    }
    auto saving = saveCopy();
    co_await std::move(saving);
    // Closes only after the copy was stored cleanly and no edit arrived during it; otherwise the
    // composer stays open with its status.
    if (self && _shown && !_draftConflict && _current && !_dirty)
        _finish(std::nullopt);
}

QCoro::Task<void> ComposerState::_deleteAndClose(QString failure)
{
    const QPointer<ComposerState> self(this);
    try {
        // Waiting for a running save keeps its write from landing after the delete.
        if (_pendingSave) {
            const async::SharedOutcome<bool> running = _pendingSave->outcome;
            co_await running;
            if (!self || !_shown)
                co_return;
        }
        auto deleting = _deleteStoredDraft();
        co_await std::move(deleting);
    } catch (...) {
        // On failure the composer returns to editing: the discard flag is cleared, the reason is
        // shown, and unsaved edits are autosaved again.
        if (self && _shown) {
            _discarding = false;
            _setStatus(failure);
            if (_dirty)
                _scheduleAutosave();
        }
        co_return;
    }
    if (self) {
        _dirty = false;
        _finish(std::nullopt);
    }
}

QCoro::Task<void> ComposerState::discard()
{
    if (!_shown || _sent || _discarding)
        co_return;
    const QPointer<ComposerState> self(this);
    _cancelAutosave();
    // The flag is set before the question, so no save or autosave can write the draft while the
    // dialog is open.
    _discarding = true;
    Q_EMIT changed();
    QString text;
    // The question depends on whether a stored draft exists and on whether the account uses
    // microsoft_graph.
    if (!_current)
        text = QStringLiteral("Discard this message without saving it?");
    else if (_in.account.oauthProvider() == QStringLiteral("microsoft_graph"))
        text = QStringLiteral("Remove this draft from this device?");
    else
        text = QStringLiteral("Remove this draft from your draft list and other signed-in devices?");
    auto asking = _in.questions.confirm(
        {QStringLiteral("Delete draft?"), text, QStringLiteral("Keep draft"), QStringLiteral("Delete draft")});
    const std::optional<bool> yes = co_await std::move(asking);
    if (!self || !_shown)
        co_return;
    // Anything but an explicit yes, including no answer, restores editing and re-arms the
    // autosave.
    if (yes != true) {
        _discarding = false;
        if (_dirty)
            _scheduleAutosave();
        Q_EMIT changed();
        co_return;
    }
    auto deleting = _deleteAndClose(QStringLiteral(
        "Could not delete this draft. It may have changed on another device. Your text is still here."));
    co_await std::move(deleting);
}

// ---- attaching ----

QCoro::Task<void> ComposerState::attach()
{
    if (!_shown || !attachEnabled() || !_in.picker)
        co_return;
    const QPointer<ComposerState> self(this);
    _busy = true;
    Q_EMIT changed();
    try {
        // The picker is offered only the remaining budget: with kMaxBytes of 100 and 30 bytes
        // attached, it may read 70.
        auto picking = _in.picker->pick(kMaxBytes - _attachedBytes());
        const std::optional<MailAttachment> picked = co_await std::move(picking);
        if (picked && self && _shown) {
            // The picker reads at most the remaining budget; the stored
            // file is measured again, so the budget holds whatever it read.
            const QByteArray bytes = picked->bytes().value_or(QByteArray());
            // The count and the total are checked again on what was actually read; a file over
            // either limit ends up as kAttachFailed.
            if (_attachedBytes() + bytes.size() > kMaxBytes || _files.size() >= kMaxFiles)
                throw FormatError(kAttachFailed);
            auto adding = _in.repository.addAttachment(picked->name(), bytes);
            DraftAttachment added = co_await std::move(adding);
            if (self && _shown) {
                _files.append(std::move(added));
                _statusMessage.reset();
                // _busy is cleared before _edited so that the changed it emits already shows the
                // controls enabled.
                _busy = false;
                _edited();
            }
        }
    } catch (...) {
        if (self && _shown)
            _statusMessage = kAttachFailed;
    }
    if (self && _shown) {
        _busy = false;
        Q_EMIT changed();
    }
}

QCoro::Task<void> ComposerState::prepareForwardFiles()
{
    if (!_shown || !_in.original || (!_forwardPending))
        co_return;
    const QPointer<ComposerState> self(this);
    _busy = true;
    _forwardFilesError.reset();
    Q_EMIT changed();
    const MailItem &original = *_in.original;
    try {
        // All or nothing: every attachment must be complete and the list untruncated, and the
        // whole set must fit the limits, before any file is copied, and then all are added in one
        // call.
        QList<AttachmentFile> files;
        qint64 total = 0;
        for (const MailAttachment &a : original.attachments()) {
            // A file counts as unavailable when its bytes are absent or their length differs from
            // its declared size.
            if (!a.bytes() || a.bytes()->size() != a.size())
                throw FormatError(kFilesUnavailable);
            total += a.size();
        }
        if (original.attachmentsTruncated())
            throw FormatError(kFilesUnavailable);
        if (original.attachments().size() > kMaxFiles || total > kMaxBytes)
            throw FormatError(kFilesOverLimit);
        for (const MailAttachment &a : original.attachments())
            files.append({safeAttachmentName(a.name()), *a.bytes()});
        auto adding = _in.repository.addAttachments(std::move(files));
        const QList<DraftAttachment> added = co_await std::move(adding);
        if (self && _shown) {
            _files.append(added);
            _forwardPending = false;
            _busy = false;
            _edited();
        }
    } catch (const FormatError &e) {
        if (self && _shown)
            _forwardFilesError = e.message();
    } catch (...) {
        if (self && _shown)
            _forwardFilesError =
                QStringLiteral("Could not copy the original files into local storage. Retry, or continue without them.");
    }
    if (self && _shown) {
        _busy = false;
        Q_EMIT changed();
    }
}

// ---- downloading a reopened draft's files ----

QCoro::Task<void> ComposerState::downloadFiles()
{
    if (!_shown || _busy)
        co_return;
    const QPointer<ComposerState> self(this);
    _busy = true;
    _setStatus(QStringLiteral("Downloading attachments…"));
    try {
        if (!_in.downloads)
            throw StateError(QStringLiteral("No stored sync connection."));
        // On success only the status changes; the next refresh finds the stored bytes through
        // fileMissing.
        auto downloading = _in.downloads->download(_files);
        co_await std::move(downloading);
        if (self && _shown)
            _statusMessage = QStringLiteral("Attachments ready.");
    } catch (...) {
        if (self && _shown)
            _statusMessage =
                QStringLiteral("Could not download attachments. Retry when connected, or remove the unavailable files.");
    }
    if (self && _shown) {
        _busy = false;
        Q_EMIT changed();
    }
}

// ---- sending ----

QCoro::Task<void> ComposerState::send()
{
    // _confirmingSend stops a second click from opening another no-subject dialog while the first
    // is open.
    if (!_shown || _busy || _sent || _confirmingSend)
        co_return;
    const QPointer<ComposerState> self(this);
    // At least one of To, Cc or Bcc must be non-empty after trimming.
    if (trimmed(_to).isEmpty() && trimmed(_cc).isEmpty() && trimmed(_bcc).isEmpty()) {
        _setStatus(QStringLiteral("Add at least one recipient before sending."));
        co_return;
    }
    if (const std::optional<QString> error =
            mailSendInputError({.to = _to, .cc = _cc, .bcc = _bcc, .subject = _subject})) {
        _setStatus(*error);
        co_return;
    }
    if (trimmed(_subject).isEmpty()) {
        QStringList lines{QStringLiteral("From ") + isolatedText(_in.account.email())};
        // Only the recipient fields that hold text are listed, each after its label.
        const std::pair<const char *, QString> fields[] = {{"To ", _to}, {"Cc ", _cc}, {"Bcc ", _bcc}};
        for (const auto &[label, text] : fields)
            if (!trimmed(text).isEmpty())
                lines.append(QString::fromLatin1(label) + isolatedText(trimmed(text)));
        lines << QString() << QStringLiteral("(No subject)");
        if (!_files.isEmpty()) {
            QStringList names;
            for (const DraftAttachment &f : _files)
                names.append(isolatedText(withoutDirectionControls(f.name())));
            lines << QString() << QStringLiteral("Attachments: ") + names.join(QStringLiteral(", "));
        }
        _confirmingSend = true;
        std::optional<bool> yes;
        try {
            auto asking = _in.questions.confirm({QStringLiteral("Send without a subject?"), lines.join(u'\n'),
                                                 QStringLiteral("Cancel"), QStringLiteral("Send now")});
            yes = co_await std::move(asking);
        } catch (...) {
        }
        // If the object is gone, nothing may be touched; the flag is reset only while it is alive.
        if (!self)
            co_return;
        _confirmingSend = false;
        if (yes != true || !_shown)
            co_return;
    }
    _busy = true;
    _setStatus(QStringLiteral("Preparing message…"));
    auto sending = _sendPrepared();
    co_await std::move(sending);
    if (self && _shown) {
        _busy = false;
        Q_EMIT changed();
    }
}

QCoro::Task<void> ComposerState::_sendPrepared()
{
    const QPointer<ComposerState> self(this);
    // The text is taken before any await, so edits made during the waits below do not change what
    // is sent.
    const QString to = trimmed(_to);
    const QString cc = trimmed(_cc);
    const QString bcc = trimmed(_bcc);
    const QString subject = trimmed(_subject);
    const QString body = _body;
    const std::optional<QString> html =
        mailBodyWithLinkedDefaultSignature(body, readMailSignature(_in.store, _in.account.id()), _in.productWebSite);
    // The running save is awaited and then a fresh save stores the current text. If that save
    // fails, nothing is sent and its status stays.
    if (_pendingSave) {
        const async::SharedOutcome<bool> running = _pendingSave->outcome;
        co_await running;
        if (!self || !_shown)
            co_return;
    }
    auto saving = save(true);
    const bool stored = co_await std::move(saving);
    if (!self || !_shown || !stored)
        co_return;
    _cancelAutosave();
    try {
        QString name = _in.account.name();
        // A string "name" in the stored identity record replaces the account's name as the sender
        // name.
        if (const std::optional<json::Json> identity = _in.store.read(QStringLiteral("identity:") + _in.account.id())) {
            if (const std::optional<QString> stored = json::optionalString(*identity, "name"))
                name = *stored;
        }
        const ClientAccount sender = _in.account.withName(name);
        QList<MailAttachment> attachments;
        try {
            for (const DraftAttachment &f : _files) {
                auto reading = _in.repository.readAttachment(f);
                const QByteArray bytes = co_await std::move(reading);
                attachments.append(MailAttachment(f.name(), f.size(), {.bytes = bytes}));
            }
        } catch (...) {
            // A stored file that no longer matches its size or digest is
            // found before anything leaves: nothing was sent, so say so.
            throw MailFailure(QStringLiteral("An attached file could not be read; nothing was sent."));
        }
        if (!self || !_shown)
            co_return;
        auto delivering = _in.mail.send(sender, to, subject, body, attachments, bcc, cc, html, _replyContext);
        const std::optional<QString> notice = co_await std::move(delivering);
        if (!self)
            co_return;
        // From here the message has gone out. The catch blocks below read _sent and warn against
        // resending instead of reporting a send failure.
        _sent = true;
        _dirty = false;
        _markDraftState(QStringLiteral("sent"));
        std::optional<QString> note;
        // Only a draft with a provider route is deleted at the provider; a failure there becomes a
        // note, not an error.
        if (_in.repository.hasProviderRoute(_current->id())) {
            try {
                auto deleting = _in.repository.deleteProviderDraft(_current->id(), _current->revision());
                co_await std::move(deleting);
            } catch (...) {
                // The draft synchronisation retires drafts whose record says
                // sent, so this failure goes no further.
                note = QStringLiteral("Email sent. Its saved draft will be removed automatically.");
            }
            if (!self)
                co_return;
        }
        QStringList parts;
        if (notice && !notice->isEmpty())
            parts.append(*notice);
        if (note)
            parts.append(*note);
        // The provider's notice and the note are joined by a newline; when both are empty the
        // result carries no message.
        _finish(ComposerResult{parts.isEmpty() ? std::nullopt : std::optional(parts.join(u'\n'))});
    } catch (const MailFailure &e) {
        // Before the send, a MailFailure's own message is shown, including the unreadable-file
        // sentence above.
        if (self && _shown)
            _statusMessage = _sent ? QStringLiteral("Message sent, but the local draft could not be marked complete. "
                                                    "Do not resend.")
                                   : e.message();
    } catch (...) {
        if (self && _shown)
            _statusMessage = _sent ? QStringLiteral("Message sent, but the local draft could not be marked complete. "
                                                    "Do not resend.")
                                   : QStringLiteral("Sending was not confirmed. Check Sent before retrying.");
    }
}

} // namespace veltrano::composer
