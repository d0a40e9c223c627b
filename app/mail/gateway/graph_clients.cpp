/*
 * Builds each Graph client over a transport of its own. The reader, the draft API and the second
 * read API get HTTP transports tied to the clock. The mutation and send transports take no clock,
 * and the reader parses with the Graph MIME parser.
 */
#include "mail/gateway/graph_clients.h"

#include "mail/graph/io_graph_draft_create_transport.h"
#include "mail/graph/io_graph_transports.h"
#include "mail/mime/graph_mime_reading.h"

namespace veltrano::gateway {

GraphClients::GraphClients(Clock &clock)
    : reader(graph::GraphMailApi(std::make_shared<graph::IoGraphHttpTransport>(clock), clock), clock,
             mime::graphMimeParser()),
      mutations(std::make_shared<graph::IoGraphMutationTransport>()),
      sender(std::make_shared<graph::IoGraphSendTransport>()),
      drafts(std::make_shared<graph::IoGraphDraftCreateTransport>(), std::make_shared<graph::IoGraphHttpTransport>(clock)),
      api(std::make_shared<graph::IoGraphHttpTransport>(clock), clock)
{
}

} // namespace veltrano::gateway
