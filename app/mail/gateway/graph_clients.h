#pragma once
// The Graph mail clients one gateway holds for its life, each over a
// network transport of its own. Transports are stateless; only the reader
// keeps state (its folder-id cache). Building them does no I/O and cannot
// fail.

#include "mail/graph/graph_draft_api.h"
#include "mail/graph/graph_mail_api.h"
#include "mail/graph/graph_mail_mutations.h"
#include "mail/graph/graph_mail_reader.h"
#include "mail/graph/graph_mail_sender.h"
#include "platform/clock.h"

namespace veltrano::gateway {

struct GraphClients {
    // The clock must outlive the clients.
    explicit GraphClients(Clock &clock);

    graph::GraphMailReader reader;
    graph::GraphMailMutations mutations;
    graph::GraphMailSender sender;
    graph::GraphDraftApi drafts;
    // A second read API for the folder and list operations.
    graph::GraphMailApi api;
};

} // namespace veltrano::gateway
