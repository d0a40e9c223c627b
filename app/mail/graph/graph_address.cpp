/*
 * Builds Graph request addresses from raw path segments and query pairs, checks any address
 * against the configured Graph endpoint, and validates bearer tokens. The endpoint is read from
 * the service settings on each call, not kept.
 */
#include "mail/graph/graph_address.h"

#include "mail/graph/graph_mail_exception.h"

#include "core/service_settings.h"

#include <algorithm>

namespace veltrano::graph {

GraphEndpoint GraphEndpoint::configured()
{
    const QUrl base = ServiceSettings::current().graph;
    // A base address without a port gives 443.
    return GraphEndpoint{base.host(), base.port(443)};
}

bool obeysGraphAddressRule(const QUrl &uri, const GraphEndpoint &endpoint)
{
    return uri.isValid() && uri.scheme() == QLatin1String("https")
        && uri.host().compare(endpoint.host, Qt::CaseInsensitive) == 0 && uri.port(443) == endpoint.port
        && !uri.authority(QUrl::FullyEncoded).contains(u'@') && !uri.hasFragment();
}

void requireGraphUri(const QUrl &uri, const GraphEndpoint &endpoint)
{
    if (!obeysGraphAddressRule(uri, endpoint))
        throw GraphMailException(codes::invalidGraphUrl);
}

QByteArray encodedPathSegment(QStringView segment)
{
    // pchar = unreserved / pct-encoded / sub-delims / ":" / "@" (RFC 3986
    // section 3.3): only "/", "?", "#", "%", controls, space and the like
    // need encoding.
    return QUrl::toPercentEncoding(segment.toString(), QByteArray("!$&'()*+,;=:@"));
}

QUrl graphPathUri(const GraphEndpoint &endpoint, const QStringList &segments, const QueryParameters &query)
{
    QByteArray path;
    for (const QString &segment : segments)
        path += '/' + encodedPathSegment(segment);
    QByteArray encodedQuery;
    for (const auto &[name, value] : query) {
        if (!encodedQuery.isEmpty())
            encodedQuery += '&';
        encodedQuery += formEncoded(name) + '=' + formEncoded(value);
    }
    QUrl uri;
    uri.setScheme(QStringLiteral("https"));
    uri.setHost(endpoint.host);
    // The default port is left implicit, so the address shows no ":443".
    if (endpoint.port != 443)
        uri.setPort(endpoint.port);
    // The path is already percent-encoded, so it is handed over in StrictMode rather than encoded
    // a second time.
    uri.setPath(QString::fromLatin1(path), QUrl::StrictMode);
    // Without parameters no "?" is added, so the address carries no empty query.
    if (!query.isEmpty())
        uri.setQuery(QString::fromLatin1(encodedQuery), QUrl::StrictMode);
    return uri;
}

QStringList decodedPathSegments(const QUrl &uri)
{
    // The encoded form is read so that the split happens before any decoding.
    const QString path = uri.path(QUrl::FullyEncoded);
    if (!path.startsWith(u'/'))
        return {};
    QStringList segments;
    // Split the encoded form, so an encoded "/" stays inside its segment.
    for (const QString &segment : path.mid(1).split(u'/'))
        segments.append(QUrl::fromPercentEncoding(segment.toLatin1()));
    return segments;
}

QByteArray formEncoded(QStringView text)
{
    // Space is exempt from encoding and then turned into "+", while a literal "+" is encoded. "a
    // b+c" becomes "a+b%2Bc".
    return QUrl::toPercentEncoding(text.toString(), QByteArray(" ")).replace(' ', '+');
}

bool isGraphAccessToken(QStringView token)
{
    // The length counts UTF-16 units, which equal bytes here because every unit must be ASCII.
    return !token.isEmpty() && token.size() <= maxGraphTokenLength
        && std::all_of(token.begin(), token.end(), [](QChar c) { return c.unicode() >= 0x21 && c.unicode() <= 0x7e; });
}

} // namespace veltrano::graph
