#pragma once
// The MailFailure a Graph failure becomes, and the diagnostics event
// "graph_mail_failure" it leaves (failure type "http_<status>" when a
// response arrived, else the exception's code).

#include "domain/mail_failure.h"
#include "mail/graph/graph_mail_exception.h"

namespace veltrano::gateway {

// 401: access expired (not transient); 429: slowed down (transient); 500 and
// above: temporarily unavailable (transient). A change whose outcome is
// unknown (a code ending in "_outcome_unknown") may have happened, so it is
// never offered as a plain reload or a retry: it asks for a refresh first
// and is not transient. Anything else could not be loaded, transient only
// for "network_failure".
MailFailure graphFailure(const graph::GraphMailException &exception);

} // namespace veltrano::gateway
