/*
 * Drives the reading pane. openMessage goes through the workspace runner into openStep, which
 * reuses a loaded body or reads it again. If the read fails, openStep falls back to a cached copy,
 * records the failure and may arm a timed re-open. A successful open replaces the list's copy and
 * queues readUpdate on the reading chain; that marks the message read on the server and writes it
 * to the offline cache. Coroutines hold a QPointer to the reader and check it after waits, and
 * check the selected account before changing what is shown. Saving an attachment takes the same
 * runner path and downloads its bytes on demand.
 */
#include "ui/workspace/message_reader.h"

#include "core/async/spawn.h"
#include "data/cache/mailbox_cache.h"
#include "diagnostics/diagnostic_log.h"
#include "domain/files/attachment_exporter.h"
#include "domain/loaded_conversation.h"
#include "domain/mail_failure.h"
#include "mail/content/stored_safe_html.h"
#include "ui/workspace/account_still_selected.h"

#include <QPointer>

namespace veltrano {

namespace {

const QString kSavedCopyBanner =
    QStringLiteral("Showing a saved copy. The server could not be checked; read status is unchanged.");
const QString kTransientReadFailure = QStringLiteral("The mail server could not return this message right now.");
const QString kAttachmentsChanged =
    QStringLiteral("The attachments changed on the server. Refresh this message and try again.");
const QString kNotDownloaded = QStringLiteral("This attachment could not be downloaded. Use webmail for now.");
const QString kCouldNotSave = QStringLiteral("Could not save this attachment. Choose a location and try again.");

// A message whose body is loaded is still read again when any inline attachment lacks its bytes.
bool needsInlineBytes(const MailItem &item)
{
    for (const MailAttachment &attachment : item.attachments()) {
        if (attachment.isInline() && !attachment.bytes())
            return true;
    }
    return false;
}

} // namespace

MessageReader::MessageReader(Inputs inputs) : _in(std::move(inputs)) {}

MessageReader::~MessageReader() = default;

QCoro::Task<void> MessageReader::readUpdate(QPointer<MessageReader> self, ClientAccount account, MailItem item,
                                            std::shared_ptr<MessageAccess> access)
{
    // The method is static and receives the pointer, so a reader destroyed before the chain
    // reached this update leaves nothing done.
    if (!self)
        co_return;
    // The workspace and its pieces outlive the reader; they are used only
    // while `self` proves the reader alive.
    WorkspaceState &w = self->_in.workspace;
    const WorkspaceAccounts &accounts = self->_in.accounts;
    const MailboxView &view = self->_in.view;
    InboxObservation &inbox = self->_in.inbox;
    WorkspaceOfflineCopy &offlineCopy = self->_in.offlineCopy;
    WorkspaceSyncStatus &syncStatus = self->_in.syncStatus;
    // This is the copy written to the cache: the message as opened, replaced by a read copy only
    // when the server flag succeeded.
    MailItem saved = item;
    if (!item.read()) {
        bool marked = false;
        // Any failure of the flag call is swallowed; marked stays false.
        try {
            auto flagging = access->flag(account, item, true, std::nullopt);
            co_await std::move(flagging);
            marked = true;
        } catch (...) {
        }
        // If the reader went away during the flag call, the cache is not written.
        if (!self)
            co_return;
        if (marked) {
            saved = item.copyWith({.read = true});
            if (accountStillSelected(accounts, account.id())) {
                // The list's copy, not the opened one: what the list
                // received meanwhile stays.
                const WorkspaceState::MessageKey key = MailboxView::messageKey(item);
                // If the message is no longer in the list, nothing is replaced and nothing is
                // redrawn.
                for (const MailItem &loaded : view.messages()) {
                    if (MailboxView::messageKey(loaded) == key) {
                        inbox.replaceMessage(loaded.copyWith({.read = true}));
                        w.redraw();
                        break;
                    }
                }
            }
        } else if (accountStillSelected(accounts, account.id())) {
            syncStatus.setMailStatus(QStringLiteral("Read status will refresh when connected"));
            w.mailRefreshScheduler()->request();
            w.redraw();
        }
    }
    // The cache write happens whether the flag succeeded or not, and also for an already-read
    // message whose body was newly loaded.
    auto writing =
        offlineCopy.write([account, saved](MailboxCache &cache) { return cache.saveMessage(account, saved); });
    co_await std::move(writing);
}

QCoro::Task<void> MessageReader::openMessage(MailItem item, bool automaticRetry)
{
    WorkspaceState &w = _in.workspace;
    // A refused open leaves any pending re-open in place, since the timer is reset only after this
    // check.
    if (w.busy())
        co_return;
    _retry.reset();
    const std::int64_t started = w.clock().monotonicMs();
    // A message without a body is shown at once, with the old banner and failure cleared; a
    // message with a body stays as it was until openStep finishes.
    if (!item.bodyLoaded()) {
        _in.reading.setOpenedMessage(item);
        w.setErrorBanner(std::nullopt);
        _failure.reset();
        w.redraw();
    }
    const QPointer<MessageReader> self(this);
    // The flag is shared with the queued lambda and set by openStep through a raw pointer; it
    // decides which diagnostic event is recorded.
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
    // The elapsed time includes any wait in the runner, and a shown saved copy counts as complete.
    DiagnosticLog::record(*showedBody ? QStringLiteral("message_open_complete")
                                      : QStringLiteral("message_open_unavailable"),
                          {.elapsedMilliseconds = w.clock().monotonicMs() - started});
}

QCoro::Task<void> MessageReader::openStep(MailItem item, bool automaticRetry, bool *showedBody)
{
    WorkspaceState &w = _in.workspace;
    // With no account selected, showedBody stays false and the open is logged as unavailable.
    if (!_in.accounts.selected())
        co_return;
    const ClientAccount account = *_in.accounts.selected();
    const QPointer<MessageReader> self(this);
    const std::int64_t started = w.clock().monotonicMs();

    bool read = !item.bodyLoaded() || needsInlineBytes(item);
    // On the link-reread host, a loaded formatted body that looks like it lost its links is read
    // again once per key for this reader's lifetime; later opens of the same message reuse it.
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
            // The request copy is marked as having no body, and the answer is marked as having
            // one.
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
            auto looking = savedCopyOf(account, item);
            const std::optional<MailItem> copy = co_await std::move(looking);
            if (!self)
                co_return;
            // A found copy ends the open normally, so the runner sees no failure; the banner
            // explains that read status was not changed.
            if (copy) {
                _in.reading.setOpenedMessage(copy->copyWith({.bodyLoaded = true}));
                _in.view.setShowingSavedCopies(true);
                _failure.reset();
                w.setErrorBanner(kSavedCopyBanner);
                w.redraw();
                *showedBody = true;
                co_return;
            }
            // The failure is recorded only when the same account is selected and this message is
            // still the open one, so a late failure does not attach to a different message. Only a
            // first, transient failure arms the re-open, so a re-open never arms another.
            if (accountStillSelected(_in.accounts, account.id()) && _in.reading.openedMessage() &&
                MailboxView::messageKey(*_in.reading.openedMessage()) == MailboxView::messageKey(item)) {
                _failure = transient ? kTransientReadFailure : sentence;
                if (transient && !automaticRetry)
                    scheduleRetry(item, account.id(), 3);
            }
            // Rethrown so the runner reports it.
            std::rethrow_exception(thrown);
        }
    }
    // The read was awaited, so the reader may be gone.
    if (!self)
        co_return;
    DiagnosticLog::record(QStringLiteral("message_body_ready"),
                          {.providerHost = account.imapHost(),
                           .elapsedMilliseconds = w.clock().monotonicMs() - started});
    *showedBody = true;
    _in.reading.setOpenedMessage(opened);
    _failure.reset();
    _in.view.setShowingSavedCopies(false);
    _in.inbox.replaceMessage(opened);
    w.redraw();
    // An update is queued when the message is unread or its body was newly read; reopening a read
    // message that already has its body queues nothing.
    if (!opened.read() || !item.bodyLoaded())
        queueReadUpdate(account, opened);
}

void MessageReader::closeMessage()
{
    // With nothing open this is a no-op with no redraw.
    if (!_in.reading.openedMessage())
        return;
    _in.reading.setOpenedMessage(std::nullopt);
    _in.workspace.redraw();
}

std::optional<std::pair<int, int>> MessageReader::conversationPosition() const
{
    const std::optional<MailItem> &open = _in.reading.openedMessage();
    if (!open)
        return std::nullopt;
    const QList<MailItem> conversation = loadedConversation(_in.view.messages(), *open);
    if (conversation.size() < 2)
        return std::nullopt;
    const auto key = MailboxView::messageKey(*open);
    // The position returned is 1-based; if the open message is missing from its own conversation,
    // the result is nothing.
    for (int i = 0; i < conversation.size(); ++i) {
        if (MailboxView::messageKey(conversation[i]) == key)
            return std::pair{i + 1, int(conversation.size())};
    }
    return std::nullopt;
}

QCoro::Task<void> MessageReader::openInConversation(int step)
{
    const std::optional<std::pair<int, int>> position = conversationPosition();
    if (!position)
        co_return;
    // Example: at position 2 of 4, step -1 gives index 0, the first message, while step +3 gives
    // 4, which is out of range, so nothing opens.
    const int target = position->first - 1 + step;
    const QList<MailItem> conversation =
        loadedConversation(_in.view.messages(), *_in.reading.openedMessage());
    if (target < 0 || target >= conversation.size())
        co_return;
    // The open may still be refused while an action runs.
    auto opening = openMessage(conversation[target]);
    co_await std::move(opening);
}

QCoro::Task<std::optional<MailItem>> MessageReader::savedCopyOf(ClientAccount account, MailItem item)
{
    const std::shared_ptr<MailboxCache> cache = _in.offlineCopy.cache();
    if (!cache)
        co_return std::nullopt;
    try {
        auto reading = cache->messages(account, item.folder());
        const QList<MailItem> saved = co_await std::move(reading);
        const WorkspaceState::MessageKey key = MailboxView::messageKey(item);
        for (const MailItem &copy : saved) {
            // A cached copy counts only if it has the same key and either non-blank plain text or
            // a formatted body; a cached copy whose body is only spaces is skipped.
            if (MailboxView::messageKey(copy) == key &&
                (!copy.body().trimmed().isEmpty() || copy.formattedBody()))
                co_return copy;
        }
    } catch (...) {
        // An unreadable offline copy is no saved copy.
    }
    co_return std::nullopt;
}

void MessageReader::scheduleRetry(MailItem item, QString accountId, int attempts)
{
    const QPointer<MessageReader> self(this);
    // A first scheduling passes 3 and waits 15 s; each busy check reschedules with one fewer
    // attempt after 5 s. Trace: 3 → fired busy → 2 → busy → 1 → busy, and the re-open is given up
    // after three checks.
    const auto delay = attempts == 3 ? kFirstRetry : kLaterRetry;
    // Assigning the timer replaces and destroys any earlier one, so at most one re-open is
    // pending.
    _retry = _in.workspace.clock().startTimer(delay, [self, item, accountId, attempts] {
        if (!self)
            return;
        // Destroying the timer ends this call's captures: keep copies.
        const MailItem retried = item;
        const QString id = accountId;
        const int left = attempts;
        MessageReader *reader = self.data();
        // Resetting first makes retryPending false for the rest of this call.
        reader->_retry.reset();
        const WorkspaceReading &reading = reader->_in.reading;
        // If the account or the open message changed, the re-open is dropped silently.
        if (!accountStillSelected(reader->_in.accounts, id) || !reading.openedMessage() ||
            MailboxView::messageKey(*reading.openedMessage()) != MailboxView::messageKey(retried))
            return;
        if (reader->_in.workspace.busy()) {
            if (left > 1)
                reader->scheduleRetry(retried, id, left - 1);
            return;
        }
        // The re-open runs detached with automaticRetry set, so its own failure arms no further
        // re-open.
        async::spawn(reader->openMessage(retried, true));
    });
}

void MessageReader::queueReadUpdate(ClientAccount account, MailItem item)
{
    const QPointer<MessageReader> self(this);
    const std::shared_ptr<MessageAccess> access = _in.access;
    // The chain stores a factory, so readUpdate starts only when the chain reaches it; the factory
    // holds copies of the account, the message and the access object.
    _in.reading.queueUpdate(
        [self, account, item, access] { return readUpdate(self, account, item, access); });
}

QCoro::Task<void> MessageReader::saveAttachment(MailItem item, int index)
{
    const QPointer<MessageReader> self(this);
    auto running = _in.workspace.run([this, self, item, index]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        auto saving = saveAttachmentStep(item, index);
        co_await std::move(saving);
    });
    co_await std::move(running);
}

QCoro::Task<void> MessageReader::saveAttachmentStep(MailItem item, int index)
{
    // A bad index or no selected account fails through the runner with the could-not-save message.
    if (index < 0 || index >= item.attachments().size() || !_in.accounts.selected())
        throw MailFailure(kCouldNotSave);
    WorkspaceState &w = _in.workspace;
    const ClientAccount account = *_in.accounts.selected();
    const QPointer<MessageReader> self(this);
    MailAttachment attachment = item.attachments()[index];
    if (!attachment.bytes()) {
        const std::shared_ptr<MessageAccess> access = _in.access;
        auto downloading = access->downloadAttachments(account, item);
        const MailItem downloaded = co_await std::move(downloading);
        // The downloaded list must still have an attachment with the same name at the same index.
        // If attachment 2 was renamed on the server, the attachments-changed message is shown.
        if (downloaded.attachments().size() < index + 1 ||
            downloaded.attachments()[index].name() != attachment.name())
            throw MailFailure(kAttachmentsChanged);
        attachment = downloaded.attachments()[index];
        if (!attachment.bytes())
            throw MailFailure(kNotDownloaded);
        // The downloaded message replaces the list's copy only while the reader exists and the
        // account is unchanged.
        if (self && accountStillSelected(_in.accounts, account.id())) {
            _in.inbox.replaceMessage(downloaded);
            w.redraw();
        }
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
    // A false result from the exporter emits no notice.
    if (saved && self)
        Q_EMIT notice(QStringLiteral("Attachment saved."));
}

} // namespace veltrano
