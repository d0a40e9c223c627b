// The URL gate and the plain-text link finder on arbitrary text: whatever
// passes must be a vetted http(s) address whose text form passes again.
#include "mail/content/message_text_section.h"
#include "mail/content/url_gate.h"
#include "mail/content/web_link.h"

#include "fuzz_check.h"

#include <QString>

#include <cstdint>

using namespace veltrano::content;

namespace {


void checkVetted(const QUrl &url)
{
    fuzzCheck(url.scheme() == u"http" || url.scheme() == u"https");
    fuzzCheck(!url.host().isEmpty() && url.userInfo().isEmpty());
    fuzzCheck(url.port() == -1 || (url.port() >= 1 && url.port() <= 65535));
    const QString text = webUrlText(url);
    for (QChar c : text)
        fuzzCheck(c.unicode() > 0x20 && c.unicode() < 0x7F);
    const std::optional<QUrl> again = safeWebUrl(text);
    fuzzCheck(again.has_value() && webUrlText(*again) == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QUrl> url = safeWebUrl(text);
    if (url)
        checkVetted(*url);
    // The memo answers common link shapes without parsing them, as the gate.
    WebUrlGateMemo memo;
    const std::optional<WebUrlGateMemo::Answer> remembered = memo(text);
    fuzzCheck(remembered.has_value() == url.has_value());
    if (url)
        fuzzCheck(remembered->text == webUrlText(*url) && remembered->https == (url->scheme() == u"https"));
    const QList<WebLink> links = webLinks(text, size % 2 == 0, size % 3 == 0);
    fuzzCheck(links.size() <= 100);
    for (const WebLink &link : links) {
        fuzzCheck(link.start >= 0 && link.start < link.end && link.end <= text.size());
        checkVetted(link.uri);
    }
    QString joined;
    for (qsizetype i = 0; i < messageTextSectionCount(text); ++i)
        joined += messageTextSection(text, i);
    fuzzCheck(joined == text);
    return 0;
}
