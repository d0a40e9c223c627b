#pragma once
// Where Graph requests may go, and how their addresses are built.
//
// The address rule: scheme "https", the configured Graph host (compared
// without regard to case), the configured port (443 in production; a missing
// port counts as 443), no user information (not even an empty one before
// "@"), and no fragment (not even an empty "#"). A query is allowed.
//
// Paths are built from segments, each percent-encoded as one segment
// (RFC 3986 section 3.3), so an id holding "/", "?" or "#" stays inside its
// segment. Query parameters are form-encoded in the order given.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

#include <utility>

namespace veltrano::graph {

struct GraphEndpoint {
    QString host;
    int port = 443;

    // The Graph base address in force (ServiceSettings::current().graph).
    static GraphEndpoint configured();
};

using QueryParameters = QList<std::pair<QString, QString>>;

bool obeysGraphAddressRule(const QUrl &uri, const GraphEndpoint &endpoint);
// Nothing, or GraphMailException "invalid_graph_url".
void requireGraphUri(const QUrl &uri, const GraphEndpoint &endpoint);

// "https://<host>[:<port>]/<segment>/<segment>...?<query>".
QUrl graphPathUri(const GraphEndpoint &endpoint, const QStringList &segments, const QueryParameters &query = {});

// One path segment, percent-encoded where RFC 3986 needs it.
QByteArray encodedPathSegment(QStringView segment);

// The path's segments, each percent-decoded after splitting (an encoded "/"
// stays inside its segment); empty when the path does not begin with "/".
// "/v1.0/me/" gives "v1.0", "me", "".
QStringList decodedPathSegments(const QUrl &uri);

// application/x-www-form-urlencoded: letters, digits and "-", ".", "_", "~"
// as they are, space as "+", every other UTF-8 byte as %XX.
QByteArray formEncoded(QStringView text);

// The bearer token rule: 1 to 16,384 characters, each visible ASCII
// (U+0021 to U+007E, the RFC 6750 token characters and a few more). A
// control character could otherwise split the request's header.
inline constexpr qsizetype maxGraphTokenLength = 16384;
bool isGraphAccessToken(QStringView token);

} // namespace veltrano::graph
