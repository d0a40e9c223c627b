#pragma once
// The reading pane of the mail window, without widgets: opening a message
// (its body reused or read again), the saved-copy fallback, one automatic
// re-open after a transient failure, the read updates in strict order,
// stepping through the loaded conversation and saving attachments.
//
// The pane's states (the open message is the workspace's openedMessage):
//   closed --openMessage--> opening: a message without its body shows at
//            once while it is read; one with its body is shown when read
//            again, or reused as it is
//   opening --read--> shown; a read update is queued when the message was
//            unread or its body newly read
//   opening --read failed, a saved copy with a body--> shown saved copy
//            (banner; read status unchanged)
//   opening --read failed--> failed (failure(); the banner too unless the
//            failure was transient); transient and not itself a re-open:
//            re-open pending
//   any --closeMessage, or another message opened--> closed / opening
// The re-open (a timer, at most one):
//   pending --kFirstRetry--> re-open, or while an action runs
//           --kLaterRetry--> pending again, up to three checks in all,
//           then given up
//   pending --openMessage (not refused while busy)--> none
//   pending, fired with another message or account shown --> none
// Invariants: failure() belongs to the open message of the account
// selected when the read failed; each message of the link-reread host is
// read again for its links at most once per run.
//
// Opening and saving run through WorkspaceState::run(); every step that
// resumes after a wait checks that this object still exists (QPointer) and,
// where it changes what is shown, that the same account is still selected.
// Read updates run on the workspace's chain, never waited for by an open.

#ifndef Q_MOC_RUN
#include "mail/access/message_access.h"
#include "platform/file_dialogs.h"
#include "ui/workspace/workspace_state.h"
#endif

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace veltrano {

class MessageReader : public QObject {
    Q_OBJECT

public:
    struct Inputs {
        // Runs the opens and saves; its pieces below are what the reader
        // reads and changes.
        WorkspaceState &workspace;
        MailboxView &view;
        WorkspaceReading &reading;
        const WorkspaceAccounts &accounts;
        WorkspaceOfflineCopy &offlineCopy;
        InboxObservation &inbox;
        WorkspaceSyncStatus &syncStatus;
        std::shared_ptr<MessageAccess> access;
        FileDialogs &files;
        // The IMAP host whose stored formatted bodies may have lost their
        // links: such a message is read again once per run.
        QString linkRereadHost;
    };

    static constexpr qint64 kAttachmentLimit = 10'485'760;
    static constexpr std::chrono::milliseconds kFirstRetry{15'000};
    static constexpr std::chrono::milliseconds kLaterRetry{5'000};

    explicit MessageReader(Inputs inputs);
    ~MessageReader() override;

    QCoro::Task<void> openMessage(MailItem item, bool automaticRetry = false);
    void closeMessage();
    // Why the open message has no body; nothing once it has one.
    const std::optional<QString> &failure() const { return _failure; }
    // A new folder shows no failure.
    void forgetFailure() { _failure.reset(); }
    bool retryPending() const { return _retry != nullptr; }
    QCoro::Task<void> saveAttachment(MailItem item, int index);
    // Position (1-based) and size of the open message's loaded
    // conversation; nothing below two messages.
    std::optional<std::pair<int, int>> conversationPosition() const;
    QCoro::Task<void> openInConversation(int step);

Q_SIGNALS:
    // "Attachment saved."
    void notice(QString text);

private:
    QCoro::Task<void> openStep(MailItem item, bool automaticRetry, bool *showedBody);
    QCoro::Task<std::optional<MailItem>> savedCopyOf(ClientAccount account, MailItem item);
    void scheduleRetry(MailItem item, QString accountId, int attempts);
    void queueReadUpdate(ClientAccount account, MailItem item);
    // One read update on the workspace's chain; it may run after this
    // reader has gone.
    static QCoro::Task<void> readUpdate(QPointer<MessageReader> self, ClientAccount account, MailItem item,
                                        std::shared_ptr<MessageAccess> access);
    QCoro::Task<void> saveAttachmentStep(MailItem item, int index);

    Inputs _in;
    std::optional<QString> _failure;
    std::unique_ptr<ClockTimer> _retry;
    // Account id, folder path and identity key, joined by U+001F.
    QSet<QString> _refetchedForLinks;
};

} // namespace veltrano
