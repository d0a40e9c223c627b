// A received message from its MIME text to a MailItem, as a whole-message
// download does it: parse, extract (or recover) the plain and HTML texts,
// prepare the body, collect the attachments; and as a header listing does
// it. Malformed input may only be refused with a FormatError at parse time;
// every later step gives replacement values instead of failing.
#include "core/errors.h"
#include "mail/content/inline_image_ids.h"
#include "mail/mime/message_body_preparation.h"
#include "mail/mime/mime_mail_item.h"
#include "mail/mime/mime_message.h"
#include "mail/mime/text_part_recovery.h"

#include "fuzz_check.h"

#include <cstdint>
#include <optional>

using namespace veltrano;
using namespace veltrano::mime;

namespace {

std::optional<QString> textPart(const MimeMessage &message, QStringView subtype)
{
    try {
        return message.decodeTextPart(subtype);
    } catch (const FormatError &) {
        return recoverMalformedTextPart(message, subtype);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    const QByteArray raw(reinterpret_cast<const char *>(data), qsizetype(size));
    std::optional<MimeMessage> message;
    try {
        message.emplace(MimeMessage::parse(raw));
    } catch (const FormatError &) {
        return 0;
    }
    fuzzCheck(message->raw() == raw);
    fuzzCheck(message->parts().size() <= MimeMessage::maxParts);

    const MailItem listed = mailItem(*message, {1, {}}, {QStringLiteral("INBOX"), 1});
    fuzzCheck(!listed.bodyLoaded() && listed.body().isEmpty() && listed.attachments().isEmpty());
    fuzzCheck(!listed.from().isEmpty() || listed.email().isEmpty());

    const MessageBodyTexts texts{textPart(*message, u"html"), textPart(*message, u"plain")};
    const ParsedMessageBody parsed = parseMessageBody(texts);
    fuzzCheck(!parsed.body.isEmpty());

    MailItemSource source{QStringLiteral("INBOX"), 1, true, content::referencedInlineImageIds(texts.html),
                          parsed.body, parsed.formattedBody};
    const MailItem item = mailItem(*message, {1, {QStringLiteral("\\Seen")}}, source);
    fuzzCheck(item.bodyLoaded() && item.read() && item.body() == parsed.body);
    fuzzCheck(item.attachments().size() <= kMaxItemAttachments);
    for (const MailAttachment &attachment : item.attachments()) {
        fuzzCheck(!attachment.name().isEmpty() && attachment.size() >= 0);
        if (attachment.bytes())
            fuzzCheck(attachment.bytes()->size() == attachment.size() && attachment.size() <= kMaxAttachmentBytes);
    }
    fuzzCheck(item.subject() == listed.subject() && item.replyContext() == listed.replyContext());
    return 0;
}
