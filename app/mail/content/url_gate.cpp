#include "mail/content/url_gate.h"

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
    return isEcmaWhitespace(c) || c <= 0x1F || c == 0x7F || c == u'\\' || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2066 && c <= 0x2069);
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
    if (!trimmedView(address).startsWith(u"http", Qt::CaseInsensitive))
        return std::nullopt; // refused by the gate's first test; not worth remembering
    auto known = _answers.constFind(address);
    if (known == _answers.constEnd()) {
        std::optional<Answer> answer;
        if (const std::optional<QUrl> url = safeWebUrl(address))
            answer = Answer{webUrlText(*url), url->scheme().compare(u"https", Qt::CaseInsensitive) == 0};
        known = _answers.insert(address, std::move(answer));
    }
    return *known;
}

} // namespace veltrano::content
