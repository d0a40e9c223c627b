#include "domain/reply_context.h"

#include "core/errors.h"
#include "core/json.h"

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

QString ReplyContext::encode() const
{
    validate();
    json::Json references = json::Json::array();
    for (const QString &id : _references)
        references.push_back(json::fromQString(id));
    json::Json object = json::Json::object();
    object["inReplyTo"] = json::fromQString(_inReplyTo);
    object["references"] = std::move(references);
    return json::dumpText(object);
}

ReplyContext ReplyContext::decode(const std::optional<QString> &text)
{
    if (!text)
        return ReplyContext();
    if (text->size() > kMaxEncodedLength)
        throw FormatError(QStringLiteral("Reply context too large."));
    const json::Json value = json::parse(*text);
    const json::Json &object = json::asObject(value);
    QStringList references;
    if (const json::Json *array = json::optionalArray(object, "references")) {
        for (const json::Json &id : *array)
            references.append(json::asString(id));
    }
    ReplyContext context(json::optionalString(object, "inReplyTo").value_or(QString()), std::move(references));
    context.validate();
    return context;
}

} // namespace veltrano
