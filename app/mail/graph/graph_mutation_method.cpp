/*
 * Keeps one lower-case name per verb and derives both the wire verb and the diagnostic text from
 * it, so the three spellings stay in step.
 */
#include "mail/graph/graph_mutation_method.h"

namespace veltrano::graph {

QString graphMutationName(GraphMutationMethod method)
{
    switch (method) {
    case GraphMutationMethod::Patch: return QStringLiteral("patch");
    case GraphMutationMethod::Post: return QStringLiteral("post");
    case GraphMutationMethod::Delete: return QStringLiteral("delete");
    }
    Q_UNREACHABLE();
}

QByteArray graphMutationVerb(GraphMutationMethod method)
{
    // Upper-casing turns "patch" into "PATCH".
    return graphMutationName(method).toUpper().toLatin1();
}

QString graphMutationText(GraphMutationMethod method)
{
    return QStringLiteral("GraphMutationMethod.") + graphMutationName(method);
}

} // namespace veltrano::graph
