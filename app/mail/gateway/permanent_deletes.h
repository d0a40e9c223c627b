#pragma once
// Removing messages for good: chosen messages of the Trash folder, or the
// whole Trash folder. Only the folder that the server itself declares as
// Trash (\Trash, RFC 6154; Graph's Deleted Items) qualifies, and over IMAP
// single messages only with UIDPLUS (RFC 4315), so that the expunge takes
// exactly the chosen UIDs and no other message that happens to carry
// \Deleted.
//
// The IMAP paths run on one-shot sessions of their own. A failure of the
// removal commands themselves is reported as not confirmed and never
// retried. Over Graph each message takes its own request; a failure stops
// the loop, and the messages deleted before it stay deleted.

#include "domain/client_account.h"
#include "domain/mail_item.h"
#include "mail/gateway/graph_clients.h"

#include <QCoroTask>
#include <QList>
#include <QStringList>

namespace veltrano::gateway {

class MailGateway;

class PermanentDeletes {
public:
    // The most messages a Graph Deleted Items may hold to be emptied here.
    static constexpr qsizetype kMaxGraphTrash = 1000;

    // Both must outlive this object.
    PermanentDeletes(MailGateway &gateway, GraphClients &graph) : _gateway(gateway), _graph(graph) {}

    // 1 to 100 messages of the Trash folder.
    QCoro::Task<void> deletePermanentlyMany(ClientAccount account, QList<MailItem> messages);
    // Every message of the Trash folder at `trashPath` (a Graph folder id for
    // Graph); gives how many there were.
    QCoro::Task<int> emptyTrash(ClientAccount account, QString trashPath);

private:
    QCoro::Task<void> _deleteManyImap(ClientAccount account, QList<MailItem> messages);
    QCoro::Task<void> _deleteManyGraph(ClientAccount account, QList<MailItem> messages);
    QCoro::Task<int> _emptyImapTrash(ClientAccount account, QString trashPath);
    QCoro::Task<int> _emptyGraphTrash(ClientAccount account, QString trashPath);
    // The ids of every message of the folder, page by page, before anything
    // is deleted.
    QCoro::Task<QStringList> _graphTrashIds(const ClientAccount &account, const QString &folderId);
    QCoro::Task<void> _deleteGraphMessages(const ClientAccount &account, const QStringList &ids);

    MailGateway &_gateway;
    GraphClients &_graph;
};

} // namespace veltrano::gateway
