#pragma once
// Moving messages to another folder of the same account.
//
// Over IMAP a move runs on the pooled session and only on servers that can
// do it safely: MOVE (RFC 6851), or UIDPLUS (RFC 4315) so that the copy is
// followed by an expunge of exactly the copied UIDs, never of every deleted
// message in the folder. The folder is selected with its identity check
// first (listed_messages.h).
//
// The started mark: once the first command that may move mail has been
// sent, the outcome can no longer be known from a failure, so every failure
// of that attempt, the operation's time limit included, becomes
// MailMoveUncertain and nothing is retried. Before the mark, `move` retries
// a transient failure that is not a sign-in refusal once, 350 ms later, as
// a new pooled operation.
//
// Over Graph each message is moved by its own request; a failure stops a
// batch, and the messages moved before it stay moved.

#include "domain/client_account.h"
#include "domain/mail_item.h"
#include "mail/gateway/graph_clients.h"
#include "mail/imap/imap_session.h"
#include "platform/clock.h"

#include <QCoroTask>
#include <QList>
#include <QString>

namespace veltrano::gateway {

class MailGateway;

// MOVE or UIDPLUS among the session's known capabilities, else among those
// of a fresh CAPABILITY; a failed CAPABILITY is the transient generic
// failure.
QCoro::Task<bool> supportsSafeMove(imap::ImapSession &session);

// The move commands for `uids` of the selected folder: UID MOVE, or UID
// COPY, UID STORE +FLAGS.SILENT (\Deleted) and UID EXPUNGE when the server
// has no MOVE, or has UIDPLUS and the account is a Google account. A failed
// command leaves "imap_uid_<command>_failed" with its mutation category and
// ends the sequence with its failure.
QCoro::Task<void> runMoveSequence(const ClientAccount &account, imap::ImapSession &session, imap::SequenceSet uids,
                                  QString destination);

class MessageMoves {
public:
    // All three must outlive this object.
    MessageMoves(MailGateway &gateway, Clock &clock, GraphClients &graph)
        : _gateway(gateway), _clock(clock), _graph(graph)
    {
    }

    QCoro::Task<void> move(ClientAccount account, MailItem message, QString destination);
    // 1 to 100 messages of one folder.
    QCoro::Task<void> moveMany(ClientAccount account, QList<MailItem> messages, QString destination);

private:
    struct Attempt;

    QCoro::Task<void> _moveImap(ClientAccount account, MailItem message, QString destination);
    QCoro::Task<void> _attemptImap(const ClientAccount &account, const MailItem &message, const QString &destination,
                                   Attempt &attempt);
    QCoro::Task<void> _moveManyImap(ClientAccount account, QList<MailItem> messages, QString destination);
    QCoro::Task<void> _moveGraph(ClientAccount account, QString messageId, QString destination);

    MailGateway &_gateway;
    Clock &_clock;
    GraphClients &_graph;
};

} // namespace veltrano::gateway
