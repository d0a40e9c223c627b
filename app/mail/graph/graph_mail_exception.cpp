#include "mail/graph/graph_mail_exception.h"

namespace veltrano::graph {

// The sentence is generic on purpose: screens never show this failure, the
// gateway maps its code and status to the user's sentence.
GraphMailException::GraphMailException(QString code, std::optional<int> status)
    : Failure(QStringLiteral("The Microsoft mail service request failed (%1).").arg(code)),
      _code(std::move(code)),
      _status(status)
{
}

GraphMailException GraphMailException::unexpectedStatus(int status)
{
    return GraphMailException(QStringLiteral("http_%1").arg(status), status);
}

} // namespace veltrano::graph
