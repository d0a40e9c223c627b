/*
 * Parses a redirect's query once into ordered name/value pairs and notes any repeated name, so
 * that lookups can refuse ambiguous parameters.
 */
#include "mail/oauth/oauth_callback_query.h"

#include <QSet>

namespace veltrano {

namespace {

QString formDecode(QByteArray text)
{
    // "+" becomes a space before percent-decoding, so an encoded "%2B" still decodes to a literal
    // plus.
    text.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

} // namespace

OAuthCallbackQuery::OAuthCallbackQuery(const QUrl &uri)
{
    const QByteArray query = uri.query(QUrl::FullyEncoded).toLatin1();
    QSet<QString> seen;
    for (const QByteArray &segment : query.split('&')) {
        if (segment.isEmpty())
            continue;
        // A segment without "=" is all name, and "a=b=c" splits at the first "=", giving name "a"
        // and value "b=c".
        const qsizetype equals = segment.indexOf('=');
        const QString name = formDecode(equals < 0 ? segment : segment.left(equals));
        const QString value = equals < 0 ? QString() : formDecode(segment.mid(equals + 1));
        if (seen.contains(name))
            _repeated = true;
        seen.insert(name);
        _items.append({name, value});
    }
}

std::optional<QString> OAuthCallbackQuery::value(const QString &name) const
{
    std::optional<QString> found;
    for (const auto &[itemName, itemValue] : _items) {
        if (itemName != name)
            continue;
        // A second match makes the name ambiguous, so it yields nothing, just as an absent name
        // does.
        if (found)
            return std::nullopt;
        found = itemValue;
    }
    return found;
}

bool OAuthCallbackQuery::contains(const QString &name) const
{
    return std::any_of(_items.begin(), _items.end(), [&](const auto &item) { return item.first == name; });
}

} // namespace veltrano
