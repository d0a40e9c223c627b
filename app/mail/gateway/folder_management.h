#pragma once
// The user's own folders: create, rename, and delete when empty.
//
// Only custom folders can be renamed or deleted. Protected are the inbox,
// every folder with a special-use attribute (RFC 6154) or, over Graph, a
// role, and the application's internal folders "Veltrano Test" (settings
// records) and "Veltrano Draft History" (provider-draft history), whose
// contents other devices rely on. A folder is deleted only when it is known
// to hold no message and no subfolder.
//
// Over IMAP a name is the folder's whole path, so a name without the
// server's hierarchy separator makes a top-level folder; the paths run on
// one-shot sessions of their own. Over Graph a change whose outcome is
// unknown (the reply was lost) is settled by reading the folders back, so
// that a folder is never created twice.

#include "domain/client_account.h"
#include "mail/gateway/graph_clients.h"

#include <QCoroTask>
#include <QString>

namespace veltrano::gateway {

class MailGateway;

class FolderManagement {
public:
    // Both must outlive this object.
    FolderManagement(MailGateway &gateway, GraphClients &graph) : _gateway(gateway), _graph(graph) {}

    // Done when the folder exists.
    QCoro::Task<void> createFolder(ClientAccount account, QString name);
    // `folder`: the IMAP path or the Graph folder id. Done when the folder
    // carries the new name.
    QCoro::Task<void> renameFolder(ClientAccount account, QString folder, QString newName);
    // Done when the folder is gone.
    QCoro::Task<void> deleteEmptyFolder(ClientAccount account, QString folder);

private:
    QCoro::Task<void> _createImap(ClientAccount account, QString name);
    QCoro::Task<void> _createGraph(ClientAccount account, QString name);
    QCoro::Task<void> _renameImap(ClientAccount account, QString path, QString newName);
    QCoro::Task<void> _renameGraph(ClientAccount account, QString folderId, QString newName);
    QCoro::Task<void> _deleteImap(ClientAccount account, QString path);
    QCoro::Task<void> _deleteGraph(ClientAccount account, QString folderId);

    MailGateway &_gateway;
    GraphClients &_graph;
};

} // namespace veltrano::gateway
