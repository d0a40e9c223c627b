#pragma once
// The verbs of the change transport, in their declared order.

#include <QByteArray>
#include <QString>

namespace veltrano::graph {

enum class GraphMutationMethod { Patch, Post, Delete };

// "PATCH", "POST", "DELETE".
QByteArray graphMutationVerb(GraphMutationMethod method);
// "patch", "post", "delete": the form diagnostics carry.
QString graphMutationName(GraphMutationMethod method);
// "GraphMutationMethod.patch" and so on.
QString graphMutationText(GraphMutationMethod method);

} // namespace veltrano::graph
