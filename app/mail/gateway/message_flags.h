#pragma once
// The read and starred marks of messages: IMAP \Seen and \Flagged, Graph's
// read state and follow-up flag.
//
// Over IMAP the marks change on the pooled session, by UID, after the
// folder's identity check (listed_messages.h). Over Graph every message
// takes its own request; a failure stops a batch, and the messages changed
// before it keep their new mark.

#include "domain/client_account.h"
#include "domain/mail_item.h"
#include "mail/gateway/graph_clients.h"

#include <QCoroTask>
#include <QList>

#include <optional>

namespace veltrano::gateway {

class MailGateway;

class MessageFlags {
public:
    // Both must outlive this object.
    MessageFlags(MailGateway &gateway, GraphClients &graph) : _gateway(gateway), _graph(graph) {}

    // Sets each mark that is given (the read mark first); an absent mark is
    // left as it is.
    QCoro::Task<void> flag(ClientAccount account, MailItem message, std::optional<bool> read,
                           std::optional<bool> starred);
    // Sets exactly one of the marks on 1 to 100 messages of one folder.
    QCoro::Task<void> flagMany(ClientAccount account, QList<MailItem> messages, std::optional<bool> read,
                               std::optional<bool> starred);

private:
    QCoro::Task<void> _flagGraph(ClientAccount account, QString messageId, std::optional<bool> read,
                                 std::optional<bool> starred);

    MailGateway &_gateway;
    GraphClients &_graph;
};

} // namespace veltrano::gateway
