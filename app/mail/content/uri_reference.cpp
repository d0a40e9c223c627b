/*
 * Checks text against the RFC 3986 absolute-URI grammar without decoding it. It reads the scheme,
 * cuts off the fragment and then the query, splits the authority into user information, host and
 * port, and then checks the path. The UriReference it returns holds views into the caller's text,
 * so that text must outlive the result.
 */
#include "mail/content/uri_reference.h"

#include <QList>

namespace veltrano::content {
namespace {

bool isAlpha(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isHex(QChar c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// unreserved = ALPHA / DIGIT / "-" / "." / "_" / "~"
bool isUnreserved(QChar c)
{
    return isAlpha(c) || isDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~';
}

// sub-delims = "!" / "$" / "&" / "'" / "(" / ")" / "*" / "+" / "," / ";" / "="
bool isSubDelim(QChar c)
{
    return QStringView(u"!$&'()*+,;=").contains(c);
}

// Text made of unreserved, pct-encoded, sub-delims and the `extra` characters.
bool isEncodedText(QStringView text, QStringView extra)
{
    // A "%" must be followed by two hex digits inside the text: "%41" at the end passes, while
    // "%4" fails because i + 2 reaches the size.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%') {
            if (i + 2 >= text.size())
                return false;
            if (!isHex(text[i + 1]) || !isHex(text[i + 2]))
                return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelim(c) && !extra.contains(c)) {
            return false;
        }
    }
    return true;
}

// dec-octet "." dec-octet "." dec-octet "." dec-octet
bool isIpv4(QStringView text)
{
    // Splitting on "." yields one piece per part. A part with a leading zero ("01") fails, as does
    // any part above 255. Exactly four parts are required, so "1.2.3" fails, and so does empty
    // text, which splits into one empty part.
    int parts = 0;
    for (QStringView part : text.split(u'.')) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part[0] == u'0'))
            return false;
        for (QChar c : part) {
            if (!isDigit(c))
                return false;
        }
        if (part.toInt() > 255)
            return false;
        ++parts;
    }
    return parts == 4;
}

// IPv6address (RFC 3986 3.2.2): eight h16 groups, "::" once for a run of
// zero groups, the last two groups may be an IPv4 address.
bool isIpv6(QStringView text)
{
    const qsizetype gap = text.indexOf(u"::");
    // A second "::" fails, and so does ":::", since the second search starts one character after
    // the first match.
    if (gap >= 0 && text.indexOf(u"::", gap + 1) >= 0)
        return false;
    // Counts h16 groups in one side of the text. Only the final piece of the last side may be an
    // IPv4 address, which counts as two groups. An empty piece fails, so a stray ":" beside a
    // group is rejected.
    auto groups = [](QStringView part, int &count, bool last) {
        if (part.isEmpty())
            return true;
        const QList<QStringView> pieces = part.split(u':');
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const QStringView piece = pieces[i];
            if (last && i == pieces.size() - 1 && piece.contains(u'.')) {
                if (!isIpv4(piece))
                    return false;
                count += 2;
                continue;
            }
            if (piece.isEmpty() || piece.size() > 4)
                return false;
            for (QChar c : piece) {
                if (!isHex(c))
                    return false;
            }
            ++count;
        }
        return true;
    };
    int count = 0;
    if (gap < 0)
        return groups(text, count, true) && count == 8;
    // With "::" at least one zero group is implied, so at most 7 written groups are allowed:
    // "1::2" has 2 and passes, and "::" has 0 and passes.
    return groups(text.first(gap), count, false) && groups(text.sliced(gap + 2), count, true) && count <= 7;
}

// IP-literal = "[" ( IPv6address / IPvFuture ) "]"
bool isIpLiteral(QStringView text)
{
    if (text.size() < 2 || text.front() != u'[' || text.back() != u']')
        return false;
    const QStringView inner = text.sliced(1, text.size() - 2);
    if (!inner.isEmpty() && (inner[0] == u'v' || inner[0] == u'V')) {
        // IPvFuture = "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
        const qsizetype dot = inner.indexOf(u'.');
        // A dot index of at least 2 requires a hex digit after "v", and the check on dot + 1
        // requires text after the dot.
        if (dot < 2 || dot + 1 >= inner.size())
            return false;
        for (QChar c : inner.sliced(1, dot - 1)) {
            if (!isHex(c))
                return false;
        }
        const QStringView rest = inner.sliced(dot + 1);
        // IPvFuture allows no percent escapes, so "%" is refused before the general check, which
        // would otherwise accept them.
        return !rest.contains(u'%') && isEncodedText(rest, u":");
    }
    return isIpv6(inner);
}

} // namespace

std::optional<UriReference> parseUriReference(QStringView text)
{
    UriReference uri;
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
    const qsizetype colon = text.indexOf(u':');
    // The scheme ends at the first ":" and needs at least one character, the first of them a
    // letter.
    if (colon < 1 || !isAlpha(text[0]))
        return std::nullopt;
    for (QChar c : text.first(colon)) {
        if (!isAlpha(c) && !isDigit(c) && c != u'+' && c != u'-' && c != u'.')
            return std::nullopt;
    }
    uri.scheme = text.first(colon);
    QStringView rest = text.sliced(colon + 1);

    // fragment = *( pchar / "/" / "?" ); query likewise
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
        if (!isEncodedText(rest.sliced(hash + 1), u":@/?"))
            return std::nullopt;
        rest = rest.first(hash);
    }
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
        if (!isEncodedText(rest.sliced(question + 1), u":@/?"))
            return std::nullopt;
        rest = rest.first(question);
    }

    // hier-part = "//" authority path-abempty / path-absolute / path-rootless / path-empty
    QStringView path = rest;
    if (rest.startsWith(u"//")) {
        uri.hasAuthority = true;
        const QStringView afterSlashes = rest.sliced(2);
        const qsizetype slash = afterSlashes.indexOf(u'/');
        QStringView authority = slash < 0 ? afterSlashes : afterSlashes.first(slash);
        path = slash < 0 ? QStringView() : afterSlashes.sliced(slash);
        // authority = [ userinfo "@" ] host [ ":" port ]
        if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
            uri.hasUserInfo = true;
            if (!isEncodedText(authority.first(at), u":"))
                return std::nullopt;
            authority = authority.sliced(at + 1);
        }
        QStringView host = authority;
        std::optional<QStringView> port;
        // A bracketed host takes its port only after "]", so the colons inside an IPv6 literal are
        // not mistaken for a port separator.
        if (authority.startsWith(u'[')) {
            const qsizetype close = authority.indexOf(u']');
            if (close < 0)
                return std::nullopt;
            host = authority.first(close + 1);
            const QStringView after = authority.sliced(close + 1);
            if (!after.isEmpty()) {
                if (after[0] != u':')
                    return std::nullopt;
                port = after.sliced(1);
            }
        } else if (const qsizetype portColon = authority.lastIndexOf(u':'); portColon >= 0) {
            host = authority.first(portColon);
            port = authority.sliced(portColon + 1);
        }
        if (port) {
            for (QChar c : *port) {
                if (!isDigit(c))
                    return std::nullopt;
            }
            uri.port = port;
        }
        if (host.startsWith(u'[')) {
            if (!isIpLiteral(host))
                return std::nullopt;
        } else if (!isEncodedText(host, u"")) { // reg-name (IPv4address is a reg-name too)
            return std::nullopt;
        }
        uri.host = host;
    }
    // segments: *pchar separated by "/"; pchar = unreserved / pct-encoded / sub-delims / ":" / "@"
    if (!isEncodedText(path, u":@/"))
        return std::nullopt;
    if (!uri.hasAuthority && path.startsWith(u"//"))
        return std::nullopt;
    return uri;
}

} // namespace veltrano::content
