// Opening a message in the reading pane, the one automatic re-open after a
// transient failure, the chain of read updates, and saving attachments.

#include "ui/workspace/mail_window_state.h"

#include "core/async/spawn.h"
#include "data/cache/mailbox_cache.h"
#include "diagnostics/diagnostic_log.h"
#include "domain/files/attachment_exporter.h"
#include "domain/mail_failure.h"
#include "mail/content/stored_safe_html.h"

#include <QPointer>

namespace veltrano {

namespace {

// Opens a mail message in the reading pane and keeps the list, the cache and the server in step
// afterwards. openMessage wraps openStep in the workspace's run, and it skips the open entirely
// while the workspace is busy. openStep fetches the body when it is missing, when an inline
// attachment lacks bytes, or once per message when stored HTML on the link-reread host looks to
// lack links. On a mail failure it falls back to a cached copy from savedCopyOf; failing that, it
// records a reader failure and, if the failure is transient, arms scheduleReaderRetry. After a
// successful open, queueReadUpdate hands readUpdateOf to the workspace to flag the message read
// and save it to the cache, while saveAttachment downloads missing bytes before exporting.
const QString kSavedCopyBanner =
    QStringLiteral("Showing a saved copy. The server could not be checked; read status is unchanged.");
const QString kTransientReadFailure = QStringLiteral("The mail server could not return this message right now.");
const QString kAttachmentsChanged =
    QStringLiteral("The attachments changed on the server. Refresh this message and try again.");
const QString kNotDownloaded = QStringLiteral("This attachment could not be downloaded. Use webmail for now.");
const QString kCouldNotSave = QStringLiteral("Could not save this attachment. Choose a location and try again.");

// True when any inline attachment has no bytes, so the body must be read again to get them; an
// item without attachments gives false.
bool needsInlineBytes(const MailItem &item)
{
    for (const MailAttachment &attachment : item.attachments()) {
        if (attachment.isInline() && !attachment.bytes())
            return true;
    }
    return false;
}

// Flags an unread message read on the server, then saves the item to the cache in every case, with
// read set only if flagging succeeded. A flagging failure is swallowed and shown as a status line
// plus a scheduled refresh.
QCoro::Task<void> readUpdateOf(QPointer<MailWindowState> self, ClientAccount account, MailItem item,
                               std::shared_ptr<MessageAccess> access)
{
    if (!self)
        co_return;
    WorkspaceState &w = self->workspace();
    // Evaluated each time it is called, because the user may switch accounts while the flag
    // request is awaited.
    const auto sameAccount = [&] { return w.selectedAccount() && w.selectedAccount()->id() == account.id(); };
    MailItem saved = item;
    if (!item.read()) {
        bool marked = false;
        try {
            auto flagging = access->flag(account, item, true, std::nullopt);
            co_await std::move(flagging);
            marked = true;
        } catch (...) {
        }
        // Checked again after the await and before w is touched, because the window can go away
        // while flagging runs.
        if (!self)
            co_return;
        if (marked) {
            saved = item.copyWith({.read = true});
            if (sameAccount()) {
                // The list's copy, not the opened one: what the list
                // received meanwhile stays.
                const WorkspaceState::MessageKey key = WorkspaceState::messageKey(item);
                for (const MailItem &loaded : w.messages()) {
                    if (WorkspaceState::messageKey(loaded) == key) {
                        w.replace(loaded.copyWith({.read = true}));
                        break;
                    }
                }
            }
        } else if (sameAccount()) {
            w.setMailStatus(QStringLiteral("Read status will refresh when connected"));
            w.mailRefreshScheduler().request();
            w.redraw();
        }
    }
    // Runs even when flagging failed or the item was already read, so the cache gets the opened
    // body; after a failed flag, saved stays unread.
    auto writing = w.cacheWrite([account, saved](MailboxCache &cache) { return cache.saveMessage(account, saved); });
    co_await std::move(writing);
}

} // namespace

QCoro::Task<void> MailWindowState::openMessage(MailItem item, bool automaticRetry)
{
    WorkspaceState &w = _in.workspace;
    // An open requested while another workspace action runs is dropped, not queued.
    if (w.busy())
        co_return;
    // Cancels any pending automatic re-open, so this open replaces it.
    _readerRetry.reset();
    const std::int64_t started = w.clock().monotonicMs();
    // Only an item without a body is shown at once, with the banner and failure cleared; an item
    // with a loaded body leaves the pane unchanged until openStep replaces it.
    if (!item.bodyLoaded()) {
        w.setOpenedMessage(item);
        w.setErrorBanner(std::nullopt);
        _readerFailure.reset();
        w.redraw();
    }
    const QPointer<MailWindowState> self(this);
    // Shared so that openStep's write through the raw pointer is still readable after run returns,
    // including when openStep threw.
    auto showedBody = std::make_shared<bool>(false);
    auto running = w.run(
        [this, self, item, automaticRetry, showedBody]() -> QCoro::Task<void> {
            if (!self)
                co_return;
            auto opening = openStep(item, automaticRetry, showedBody.get());
            co_await std::move(opening);
        },
        {.quietTransientMailFailure = true, .waitForReadUpdates = false});
    co_await std::move(running);
    if (!self)
        co_return;
    // Logs completion when a body was shown, either fetched or from a saved copy, and
    // unavailability otherwise, timed from before the run.
    DiagnosticLog::record(*showedBody ? QStringLiteral("message_open_complete")
                                      : QStringLiteral("message_open_unavailable"),
                          {.elapsedMilliseconds = w.clock().monotonicMs() - started});
}

QCoro::Task<void> MailWindowState::openStep(MailItem item, bool automaticRetry, bool *showedBody)
{
    WorkspaceState &w = _in.workspace;
    if (!w.selectedAccount())
        co_return;
    const ClientAccount account = *w.selectedAccount();
    const QPointer<MailWindowState> self(this);
    const std::int64_t started = w.clock().monotonicMs();

    bool read = !item.bodyLoaded() || needsInlineBytes(item);
    // On the link-reread host, HTML that looks to lack links triggers one refetch per account,
    // folder and message for the life of this state. The key is stored before the read, so a
    // failed read is not repeated either.
    if (item.bodyLoaded() && account.imapHost() == _in.linkRereadHost && item.formattedBody() &&
        content::hasLikelyMissingHtmlLinks(*item.formattedBody())) {
        const QString key =
            QStringList{account.id(), item.folder(), item.identityKey()}.join(QChar(0x1f));
        if (!_refetchedForLinks.contains(key)) {
            _refetchedForLinks.insert(key);
            read = true;
        }
    }

    MailItem opened = item;
    if (read) {
        std::exception_ptr thrown;
        bool transient = false;
        QString sentence;
        try {
            const std::shared_ptr<MessageAccess> access = _in.access;
            // bodyLoaded is cleared on the request and set on the result, so the opened item
            // always counts as loaded.
            auto reading = access->read(account, item.copyWith({.bodyLoaded = false}));
            opened = (co_await std::move(reading)).copyWith({.bodyLoaded = true});
        } catch (const MailFailure &failure) {
            thrown = std::current_exception();
            transient = failure.transient();
            sentence = failure.message();
        }
        if (thrown) {
            DiagnosticLog::record(QStringLiteral("message_body_unavailable"),
                                  {.providerHost = account.imapHost(),
                                   .failureType = transient ? QStringLiteral("transient") : QStringLiteral("mail_failure")});
            // The failure is handled after the catch block because a coroutine cannot co_await
            // inside a handler.
            auto looking = savedCopyOf(account, item);
            const std::optional<MailItem> copy = co_await std::move(looking);
            if (!self)
                co_return;
            // A cached copy with a body is shown with the saved-copy banner and counts as shown,
            // and the failure is swallowed, so no retry is armed and no read update is queued.
            if (copy) {
                w.setOpenedMessage(copy->copyWith({.bodyLoaded = true}));
                w.setShowingSavedCopies(true);
                _readerFailure.reset();
                w.setErrorBanner(kSavedCopyBanner);
                w.redraw();
                *showedBody = true;
                co_return;
            }
            // The failure is recorded only if the same account is selected and the pane still
            // holds this message, so an earlier open's failure cannot overwrite a newer open.
            if (sameAccount(account.id()) && w.openedMessage() &&
                WorkspaceState::messageKey(*w.openedMessage()) == WorkspaceState::messageKey(item)) {
                _readerFailure = transient ? kTransientReadFailure : sentence;
                // Only a user-started transient failure arms a retry; the automatic re-open passes
                // true and never arms another.
                if (transient && !automaticRetry)
                    scheduleReaderRetry(item, account.id(), 3);
            }
            // Rethrown so that run sees the failure.
            std::rethrow_exception(thrown);
        }
    }
    if (!self)
        co_return;
    DiagnosticLog::record(QStringLiteral("message_body_ready"),
                          {.providerHost = account.imapHost(),
                           .elapsedMilliseconds = w.clock().monotonicMs() - started});
    *showedBody = true;
    w.setOpenedMessage(opened);
    _readerFailure.reset();
    w.setShowingSavedCopies(false);
    w.replace(opened);
    // Queued for unread items and for every first body load, so the cache gets the body even when
    // the message was already read.
    if (!opened.read() || !item.bodyLoaded())
        queueReadUpdate(account, opened);
}

// Returns the cached message with the same key that has non-blank plain text or an HTML body. It
// gives nothing when there is no cache, on a cache error, or when no such copy exists.
QCoro::Task<std::optional<MailItem>> MailWindowState::savedCopyOf(ClientAccount account, MailItem item)
{
    const std::shared_ptr<MailboxCache> cache = _in.workspace.mailboxCache();
    if (!cache)
        co_return std::nullopt;
    try {
        auto reading = cache->messages(account, item.folder());
        const QList<MailItem> saved = co_await std::move(reading);
        const WorkspaceState::MessageKey key = WorkspaceState::messageKey(item);
        for (const MailItem &copy : saved) {
            if (WorkspaceState::messageKey(copy) == key &&
                (!copy.body().trimmed().isEmpty() || copy.formattedBody()))
                co_return copy;
        }
    } catch (...) {
        // An unreadable offline copy is no saved copy.
    }
    co_return std::nullopt;
}

// attempts is how many timer firings remain; the first firing waits kFirstRetry and later ones
// kLaterRetry. A firing while busy re-arms with one fewer, so 3 allows at most three firings. A
// firing while idle spawns openMessage with automaticRetry set and ends the chain.
void MailWindowState::scheduleReaderRetry(MailItem item, QString accountId, int attempts)
{
    const QPointer<MailWindowState> self(this);
    const auto delay = attempts == 3 ? kFirstRetry : kLaterRetry;
    _readerRetry = _in.workspace.clock().startTimer(delay, [self, item, accountId, attempts] {
        if (!self)
            return;
        // Destroying the timer ends this call's captures: keep copies.
        const MailItem retried = item;
        const QString id = accountId;
        const int left = attempts;
        MailWindowState *state = self.data();
        state->_readerRetry.reset();
        WorkspaceState &w = state->_in.workspace;
        // Gives up when the user switched accounts or opened another message meanwhile.
        if (!state->sameAccount(id) || !w.openedMessage() ||
            WorkspaceState::messageKey(*w.openedMessage()) != WorkspaceState::messageKey(retried))
            return;
        if (w.busy()) {
            if (left > 1)
                state->scheduleReaderRetry(retried, id, left - 1);
            return;
        }
        async::spawn(state->openMessage(retried, true));
    });
}

// Hands a factory to the workspace's read-update queue; the task is created only when the queue
// calls it, holding a weak window pointer and a shared access pointer.
void MailWindowState::queueReadUpdate(ClientAccount account, MailItem item)
{
    const QPointer<MailWindowState> self(this);
    const std::shared_ptr<MessageAccess> access = _in.access;
    _in.workspace.queueReadUpdate(
        [self, account, item, access] { return readUpdateOf(self, account, item, access); });
}

QCoro::Task<void> MailWindowState::saveAttachment(MailItem item, int index)
{
    const QPointer<MailWindowState> self(this);
    auto running = _in.workspace.run([this, self, item, index]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        auto saving = saveAttachmentStep(item, index);
        co_await std::move(saving);
    });
    co_await std::move(running);
}

QCoro::Task<void> MailWindowState::saveAttachmentStep(MailItem item, int index)
{
    // A bad index or no selected account fails with the generic save message.
    if (index < 0 || index >= item.attachments().size() || !_in.workspace.selectedAccount())
        throw MailFailure(kCouldNotSave);
    WorkspaceState &w = _in.workspace;
    const ClientAccount account = *w.selectedAccount();
    const QPointer<MailWindowState> self(this);
    MailAttachment attachment = item.attachments()[index];
    if (!attachment.bytes()) {
        const std::shared_ptr<MessageAccess> access = _in.access;
        auto downloading = access->downloadAttachments(account, item);
        const MailItem downloaded = co_await std::move(downloading);
        // The downloaded item must still hold a same-named attachment at that index; index 2, for
        // example, needs at least three attachments. Otherwise the server's set has changed.
        if (downloaded.attachments().size() < index + 1 ||
            downloaded.attachments()[index].name() != attachment.name())
            throw MailFailure(kAttachmentsChanged);
        attachment = downloaded.attachments()[index];
        if (!attachment.bytes())
            throw MailFailure(kNotDownloaded);
        // The list gets the downloaded item only while the window lives and the same account is
        // still selected.
        if (self && sameAccount(account.id()))
            w.replace(downloaded);
    }
    bool saved = false;
    try {
        const AttachmentExporter exporter = AttachmentExporter::attachment(_in.files);
        auto saving = exporter.save(attachment);
        saved = co_await std::move(saving);
    } catch (const MailFailure &) {
        throw;
    } catch (...) {
        throw MailFailure(kCouldNotSave);
    }
    // A false result from the exporter ends without a notice.
    if (saved && self)
        Q_EMIT notice(QStringLiteral("Attachment saved."));
}

} // namespace veltrano
