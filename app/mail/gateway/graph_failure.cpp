/*
 * Maps a Graph exception to a user-facing MailFailure after logging its failure type. The HTTP
 * status is tested first, so when a response arrived, its status decides before the exception's
 * code is consulted.
 */
#include "mail/gateway/graph_failure.h"

#include "diagnostics/diagnostic_log.h"

namespace veltrano::gateway {

MailFailure graphFailure(const graph::GraphMailException &exception)
{
    const std::optional<int> status = exception.status();
    // A 404 response is logged as "http_404"; without a response, the exception's code is the
    // type.
    const QString type = status ? QStringLiteral("http_%1").arg(*status) : exception.code();
    DiagnosticLog::record(QStringLiteral("graph_mail_failure"), {.failureType = type});
    if (status == 401)
        return MailFailure(QStringLiteral("Microsoft mail access expired. Sign in with Microsoft again."));
    if (status == 429)
        return MailFailure(QStringLiteral("Microsoft is slowing mail requests. Veltrano will retry."), true);
    if (status && *status >= 500)
        return MailFailure(QStringLiteral("Microsoft mail is temporarily unavailable. Try again shortly."), true);
    // Tested after the status cases, so an outcome-unknown code that came with a 401, 429 or 5xx
    // status is handled by those cases instead.
    if (exception.code().endsWith(QLatin1String("_outcome_unknown")))
        return MailFailure(QStringLiteral("Microsoft could not confirm this change. Refresh the mailbox before "
                                          "trying again."));
    // Transient only when the code is the network-failure code; a 404 with any other code is not
    // transient.
    return MailFailure(QStringLiteral("Microsoft mail could not be loaded. Try refreshing the mailbox."),
                       exception.code() == QLatin1String(graph::codes::networkFailure));
}

} // namespace veltrano::gateway
