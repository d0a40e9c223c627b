// The draft record codecs on arbitrary text, as stored rows and provider
// drafts hand it to them. The first byte picks the reader: 'a' attachment
// list, 'm' draft mailbox, 'r' reply context, 'h' the reply context of a
// received message from three header values separated by line feeds.
// Readers may only fail with a FormatError (a TypeError is one); whatever
// they accept must encode and decode back to itself, and a reply context
// built from headers must be valid.
#include "core/errors.h"
#include "domain/draft_attachment.h"
#include "domain/draft_mailbox.h"
#include "domain/reply_context.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace veltrano;
    if (size == 0)
        return 0;
    const char kind = char(data[0]);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    try {
        switch (kind) {
        case 'a': {
            const auto list = DraftAttachment::decode(text);
            if (DraftAttachment::decode(DraftAttachment::encode(list)) != list)
                std::abort();
            break;
        }
        case 'm': {
            const auto mailbox = DraftMailbox::decode(text);
            if (DraftMailbox::decode(mailbox.encode()) != mailbox)
                std::abort();
            break;
        }
        case 'r': {
            const auto context = ReplyContext::decode(text);
            if (ReplyContext::decode(context.encode()) != context)
                std::abort();
            break;
        }
        case 'h': {
            const QStringList parts = text.split(QLatin1Char('\n'));
            const auto context = ReplyContext::forMessage(parts.value(0), parts.value(1), parts.value(2));
            context.validate(); // a FormatError here is a fault, not a refusal
            if (ReplyContext::decode(context.encode()) != context)
                std::abort();
            return 0;
        }
        default:
            break;
        }
    } catch (const FormatError &) {
        if (kind == 'h')
            std::abort();
    }
    return 0;
}
