#include "domain/reply_context.h"

#include "core/errors.h"

#include <QRegularExpression>
#include <QSet>

namespace veltrano {

bool ReplyContext::validId(const QString &id)
{
    // atext of RFC 5322 section 3.2.3 plus ".", and dtext (%d33-90 / %d94-126)
    // of section 3.4.1 for a domain literal.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("<[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@"
                       "(?:[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+|\\[[\\x{21}-\\x{5A}\\x{5E}-\\x{7E}]*\\])>")));
    return id.size() <= kMaxIdLength && pattern.match(id).hasMatch();
}

void ReplyContext::validate() const
{
    bool valid = (_inReplyTo.isEmpty() || validId(_inReplyTo)) && _references.size() <= kMaxReferences;
    QSet<QString> seen;
    for (const QString &id : _references) {
        if (!valid)
            break;
        valid = validId(id) && !seen.contains(id);
        seen.insert(id);
    }
    if (!valid)
        throw FormatError(QStringLiteral("Invalid reply context."));
}

} // namespace veltrano
