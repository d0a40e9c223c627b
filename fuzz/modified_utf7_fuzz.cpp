// Modified UTF-7 is canonical both ways: whatever decodes re-encodes to the
// same bytes, and any valid UTF-16 text survives encode then decode.
#include "mail/imap/modified_utf7.h"

#include <cstdint>
#include <cstdlib>

using namespace veltrano::imap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto decoded = decodeModifiedUtf7(bytes)) {
        if (encodeModifiedUtf7(*decoded) != bytes)
            std::abort();
    }
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(data), qsizetype(size / 2));
    bool validUtf16 = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            validUtf16 = false;
    }
    const QByteArray encoded = encodeModifiedUtf7(text);
    const auto back = decodeModifiedUtf7(encoded);
    if (validUtf16 && (!back || *back != text))
        std::abort();
    return 0;
}
