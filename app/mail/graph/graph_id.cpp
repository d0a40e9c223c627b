/*
 * Applies the Graph id rule: isGraphId tests it, and checkedGraphId returns the caller's own
 * reference unchanged or throws GraphMailException with "invalid_id".
 */
#include "mail/graph/graph_id.h"

#include "mail/graph/graph_mail_exception.h"

#include "core/white_space.h"

#include <algorithm>

namespace veltrano::graph {

bool hasControlCharacter(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return isAsciiControl(c.unicode()); });
}

bool isGraphId(QStringView id)
{
    // Length is tested before any character is scanned, so an 8,193-unit id fails without a scan.
    return !id.isEmpty() && id.size() <= maxGraphIdLength && !hasControlCharacter(id) && id != u"." && id != u"..";
}

const QString &checkedGraphId(const QString &id)
{
    if (!isGraphId(id))
        throw GraphMailException(codes::invalidId);
    return id;
}

} // namespace veltrano::graph
