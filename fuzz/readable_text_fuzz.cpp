// Readable text and HTML sniffing on arbitrary text: never fails, never
// empty, and bounded by the output limit and the notice.
#include "mail/content/html_message_sniffing.h"
#include "mail/content/readable_message_body.h"

#include "fuzz_check.h"

#include <QString>

#include <cstdint>

using namespace veltrano::content;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString readable = readableHtmlText(text);
    fuzzCheck(!readable.isEmpty() && readable.size() <= 1'048'576 + 64);

    // The first line as a plain part, the rest as the HTML part.
    const qsizetype split = text.indexOf(u'\n');
    const QString plain = split < 0 ? text : text.left(split);
    const QString html = split < 0 ? QString() : text.mid(split + 1);
    const QString chosen = readableMessageBody(html, plain);
    fuzzCheck(!chosen.isEmpty());
    if (!plain.trimmed().isEmpty() && !looksLikeHtmlMessage(plain))
        fuzzCheck(chosen == plain);
    return 0;
}
