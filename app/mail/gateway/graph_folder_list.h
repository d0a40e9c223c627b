#pragma once
// The folder tree of a Graph account, read through the gateway's Graph
// runner: what the permanent deletes, empty Trash and folder management
// check their folders against.

#include "domain/client_account.h"
#include "domain/mail_folder.h"
#include "mail/graph/graph_mail_reader.h"

#include <QCoroTask>
#include <QList>

namespace veltrano::gateway {

class MailGateway;

QCoro::Task<QList<MailFolder>> graphFolderList(MailGateway &gateway, graph::GraphMailReader &reader,
                                               ClientAccount account);

} // namespace veltrano::gateway
