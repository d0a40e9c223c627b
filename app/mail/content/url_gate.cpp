#include "mail/content/url_gate.h"

#include "core/direction_controls.h"
#include "core/unicode_whitespace.h"
#include "mail/content/uri_reference.h"

namespace veltrano::content {
namespace {

constexpr qsizetype kMaxUrlLength = 4096;

// White space (ECMAScript \s), C0 controls, DEL, the backslash, and the
// bidirectional embeddings, overrides and isolates (U+202A-U+202E,
// U+2066-U+2069), which could make a shown address read differently.
bool isForbidden(char16_t c)
{
    return isEcmaWhitespace(c) || c <= 0x1F || c == 0x7F || c == u'\\' || isDirectionControl(c);
}

bool isLowerAlpha(char16_t c)
{
    return c >= u'a' && c <= u'z';
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isUpperHex(char16_t c)
{
    return isDigit(c) || (c >= u'A' && c <= u'F');
}

// RFC 3986 unreserved characters, sub-delimiters, ":", "@", "/" and "?": what
// a path, query or fragment holds as it is.
bool isPlainPathCharacter(char16_t c)
{
    if (isLowerAlpha(c) || (c >= u'A' && c <= u'Z') || isDigit(c))
        return true;
    switch (c) {
    case u'-':
    case u'.':
    case u'_':
    case u'~':
    case u'!':
    case u'$':
    case u'&':
    case u'\'':
    case u'(':
    case u')':
    case u'*':
    case u'+':
    case u',':
    case u';':
    case u'=':
    case u':':
    case u'@':
    case u'/':
    case u'?': return true;
    default: return false;
    }
}

// A host name as the URL parser writes it back: lower-case ASCII labels of
// 1 to 63 letters, digits and hyphens, none an IDNA "xn--" label, the last
// one starting with a letter (so the host cannot be read as an IPv4 address
// in any of its short forms).
bool isPlainHostName(QStringView host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    qsizetype labelStart = 0;
    for (qsizetype i = 0; i <= host.size(); ++i) {
        if (i < host.size() && host[i] != u'.') {
            const char16_t c = host[i].unicode();
            if (!isLowerAlpha(c) && !isDigit(c) && c != u'-')
                return false;
            continue;
        }
        const QStringView label = host.sliced(labelStart, i - labelStart);
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-'
            || label.startsWith(u"xn--"))
            return false;
        if (i == host.size() && !isLowerAlpha(label.front().unicode()))
            return false;
        labelStart = i + 1;
    }
    return true;
}

// The gate's answer for the common shape of a link, without parsing it:
// "http://" or "https://", a plain host name, no user information or port,
// and a path, query and fragment made only of characters that stay as
// written, percent escapes in upper case of characters other than the
// unreserved ones, and no dot segment. Such a text is its own normal form;
// anything else returns nothing and goes through the full parse.
std::optional<bool> plainWebUrl(QStringView text)
{
    bool https = false;
    if (text.startsWith(u"https://"))
        https = true;
    else if (!text.startsWith(u"http://"))
        return std::nullopt;
    const qsizetype hostStart = https ? 8 : 7;
    qsizetype hostEnd = hostStart;
    while (hostEnd < text.size() && text[hostEnd] != u'/' && text[hostEnd] != u'?' && text[hostEnd] != u'#')
        ++hostEnd;
    if (!isPlainHostName(text.sliced(hostStart, hostEnd - hostStart)))
        return std::nullopt;
    bool fragment = false;
    for (qsizetype i = hostEnd; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (isPlainPathCharacter(c)) {
            // "." and ".." segments would be removed by the parse.
            if (c == u'.' && !fragment && text[i - 1] == u'/') {
                const qsizetype next = i + 1 < text.size() && text[i + 1] == u'.' ? i + 2 : i + 1;
                if (next == text.size() || text[next] == u'/' || text[next] == u'?' || text[next] == u'#')
                    return std::nullopt;
            }
            continue;
        }
        if (c == u'#' && !fragment) {
            fragment = true;
            continue;
        }
        if (c != u'%' || i + 2 >= text.size() || !isUpperHex(text[i + 1].unicode())
            || !isUpperHex(text[i + 2].unicode()))
            return std::nullopt;
        const char16_t decoded = char16_t(QStringView(text).sliced(i + 1, 2).toUShort(nullptr, 16));
        if (decoded >= 0x80 || isLowerAlpha(decoded) || (decoded >= u'A' && decoded <= u'Z') || isDigit(decoded)
            || decoded == u'-' || decoded == u'.' || decoded == u'_' || decoded == u'~')
            return std::nullopt;
        i += 2;
    }
    return https;
}

} // namespace

std::optional<QUrl> safeWebUrl(QStringView text)
{
    const QStringView trimmed = trimmedView(text);
    // Only http and https pass: most texts asked about (link labels) fail here.
    if (trimmed.size() > kMaxUrlLength || !trimmed.startsWith(u"http", Qt::CaseInsensitive))
        return std::nullopt;
    for (QChar c : trimmed) {
        if (isForbidden(c.unicode()))
            return std::nullopt;
    }
    const std::optional<UriReference> uri = parseUriReference(trimmed);
    if (!uri || !uri->hasAuthority || uri->hasUserInfo || uri->host.isEmpty())
        return std::nullopt;
    const bool https = uri->scheme.compare(u"https", Qt::CaseInsensitive) == 0;
    if (!https && uri->scheme.compare(u"http", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    int port = https ? 443 : 80;
    if (uri->port && !uri->port->isEmpty()) {
        QStringView digits = *uri->port;
        while (digits.size() > 1 && digits.front() == u'0')
            digits = digits.sliced(1);
        if (digits.size() > 5)
            return std::nullopt;
        port = digits.toInt();
    }
    if (port < 1 || port > 65535)
        return std::nullopt;

    QUrl url(trimmed.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

QString webUrlText(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

std::optional<WebUrlGateMemo::Answer> WebUrlGateMemo::operator()(const QString &address)
{
    // The gate's first test, "http" in any letter case; no character outside
    // ASCII folds to one of these letters.
    const QStringView trimmed = trimmedView(address);
    static constexpr char16_t kHttp[] = u"http";
    for (qsizetype i = 0; i < 4; ++i) {
        if (i >= trimmed.size() || (trimmed[i].unicode() | 0x20) != kHttp[i])
            return std::nullopt; // refused; not worth remembering
    }
    // One lookup for an address met before and for a new one.
    Remembered &known = _answers[address];
    if (!known.asked) {
        known.asked = true;
        if (const std::optional<bool> https =
                trimmed.size() <= kMaxUrlLength ? plainWebUrl(trimmed) : std::nullopt)
            known.answer = Answer{trimmed.size() == address.size() ? address : trimmed.toString(), *https};
        else if (const std::optional<QUrl> url = safeWebUrl(address))
            known.answer = Answer{webUrlText(*url), url->scheme().compare(u"https", Qt::CaseInsensitive) == 0};
    }
    return known.answer;
}

} // namespace veltrano::content
