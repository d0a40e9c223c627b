#pragma once
// Moving messages, deleting them permanently and changing their read and
// starred marks, on one message (the reading pane, a row's controls, the
// Delete key with a message open) or on the shown selection of up to 100
// (the selection toolbar, the Delete key in selection mode).
//
// One path per action, one message being a batch of one. Every action:
//   decide: the folder dialog or the confirmation, awaited outside the
//           action runner
//   check:  after the dialog, this object still exists (QPointer) and the
//           account it started with is still selected; a selection also
//           needs nothing to have started meanwhile (operation counter),
//           selection mode on and every item still selected and shown
//   run:    through WorkspaceState::run(), the mailbox changes first;
//           only then the offline copy, the loaded list, the unread counts
//           and the reading pane follow, each step after a wait again only
//           while this object exists. A failure leaves the list as it was.
// No state of its own.
//
// What one message and a selection (Reach) really do differently:
//   - the server call: the request for one message, or the batch request
//     of 1 to 100 messages of one folder;
//   - the wording: the move dialog's title, the sign-in sentence of a move
//     ("Your messages are still selected"), the confirmation's title;
//   - the busy rule: one message's delete confirmation shows also while an
//     action runs (the runner refuses the delete itself then);
//   - a selection is taken for marks only once the action starts, after
//     the queued read updates;
//   - a failed batch move or delete ends selection mode; a failed batch of
//     marks asks for a refresh (Graph marks one message after another),
//     and a finished one ends selection mode;
//   - one message's marks reach the offline copy in one write with the
//     folder list; a batch writes each message, then the folder list.

#ifndef Q_MOC_RUN
#include "mail/access/message_access.h"
#include "ui/confirm_dialogs.h"
#include "ui/workspace/message_list_state.h"
#include "ui/workspace/workspace_state.h"
#endif

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace veltrano {

class MessageActions : public QObject {
    Q_OBJECT

public:
    // The "Move to folder" dialog: one option per folder; the chosen path,
    // or nothing when it was closed.
    using FolderChooser =
        std::function<QCoro::Task<std::optional<QString>>(QList<MailFolder> candidates, QString title)>;
    // The folders the selection toolbar offers, as found when it is drawn.
    struct SelectionFolders {
        std::optional<QString> archive; // not offered in the archive itself
        std::optional<QString> junk;    // not offered in the junk folder itself
        std::optional<QString> trash;
        bool inTrash = false;
    };

    struct Inputs {
        // Runs the actions; its pieces below are what the actions change.
        WorkspaceState &workspace;
        MailboxView &view;
        WorkspaceReading &reading;
        const WorkspaceAccounts &accounts;
        WorkspaceOfflineCopy &offlineCopy;
        InboxObservation &inbox;
        const MessageListState &list;
        std::shared_ptr<MessageAccess> access;
        ConfirmDialogs &confirms;
        FolderChooser chooseFolder;
    };

    explicit MessageActions(Inputs inputs);

    // --- one message ---------------------------------------------------------
    // Without a target the folder dialog asks.
    QCoro::Task<void> move(MailItem item, std::optional<QString> target = std::nullopt);
    QCoro::Task<void> deletePermanently(MailItem item);
    QCoro::Task<void> flag(MailItem item, std::optional<bool> read, std::optional<bool> starred);

    // --- the shown selection -------------------------------------------------
    SelectionFolders selectionFolders() const;
    // Exactly one mark is given.
    QCoro::Task<void> batchFlag(std::optional<bool> read, std::optional<bool> starred);
    // To the first candidate folder with `role`, or without it to the folder
    // the dialog gives.
    QCoro::Task<void> batchMove(std::optional<QString> role);
    QCoro::Task<void> batchDeletePermanently();

    // To the Trash, or for good in the Trash: the selection in selection
    // mode, else the open message. Nothing without a selectable Trash.
    QCoro::Task<void> deleteFromKeyboard();

    // The moved messages leave the list; their unread count moves from
    // their folder to `destination`; the pane closes, selection mode ends.
    void showMovedItems(const QList<MailItem> &items, const QString &destination);
    // The folders a message may move to, in the familiar order.
    QList<MailFolder> moveCandidates(const MailItem &item) const;

private:
    enum class Reach { message, selection };
    // A folder path, a folder role among the candidates, or neither: the
    // dialog asks.
    struct Destination {
        std::optional<QString> path;
        std::optional<QString> role;
    };

    QCoro::Task<void> moveItems(Reach reach, QList<MailItem> items, Destination where);
    QCoro::Task<void> deleteItems(Reach reach, QList<MailItem> items);
    // A selection's items are taken when the action starts; `given` then
    // is empty.
    QCoro::Task<void> flagItems(Reach reach, QList<MailItem> given, std::optional<bool> read,
                                std::optional<bool> starred);
    // After a dialog: the check of the header comment.
    bool stillHolds(Reach reach, const QString &accountId, int counter, const QList<MailItem> &items) const;
    // After the server moved the messages to `destination`, or without one
    // deleted them: the offline copy, the list, the counts and the reading
    // pane follow.
    QCoro::Task<void> settle(ClientAccount account, QList<MailItem> items, std::optional<QString> destination);

    Inputs _in;
};

} // namespace veltrano
